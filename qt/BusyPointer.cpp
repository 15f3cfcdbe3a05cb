#include "qt/BusyPointer.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

#include "base/Progress.h"

namespace mivrel::qt {

namespace {
using Clock = std::chrono::steady_clock;

struct State {
  int depth = 0;
  std::chrono::milliseconds after{100};
  bool started = false;  // some work has reported since the scope began
  Clock::time_point since;
  bool shown = false;
  ProgressHook previous = nullptr;
};
State state;
}  // namespace

BusyPointer::BusyPointer(std::chrono::milliseconds after) {
  if (state.depth++ > 0) return;
  state.after = after;
  state.started = false;
  state.shown = false;
  state.previous = SetProgressHook(&BusyPointer::OnProgress);
}

BusyPointer::~BusyPointer() {
  if (--state.depth > 0) return;
  SetProgressHook(state.previous);
  if (state.shown) QApplication::restoreOverrideCursor();
  state.shown = false;
}

void BusyPointer::Pause() {
  if (state.depth == 0) return;
  if (state.shown) QApplication::restoreOverrideCursor();
  state.shown = false;
  state.started = false;
}

void BusyPointer::OnProgress() noexcept {
  // Timed from the first report, so that a dialog that the same command
  // opened before the work began does not count.
  // Work on any other thread has no pointer to show, and may not touch Qt's.
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread() || state.shown) return;
  const Clock::time_point now = Clock::now();
  if (!state.started) {
    state.started = true;
    state.since = now;
  }
  if (now - state.since < state.after) return;
  state.shown = true;
  try {
    // Qt sends the new pointer to the window system at once.
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } catch (...) {
    state.shown = false;
  }
}

}  // namespace mivrel::qt
