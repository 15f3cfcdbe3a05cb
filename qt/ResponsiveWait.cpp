#include "qt/ResponsiveWait.h"

#include <QTimer>

#include <atomic>
#include <optional>
#include <utility>
#include <variant>

#include "base/Progress.h"
#include "qt/Landing.h"

namespace mivrel::qt {

bool ResponsiveWait::Run(const std::function<void()>& work, const CancelToken& cancel) {
  QEventLoop loop;
  std::optional<Outcome<std::monostate>> outcome;
  Landing landing(&loop);
  landing.Start([work](const std::atomic<bool>&) { work(); },
                [&](Outcome<std::monostate> made) {
                  outcome.emplace(std::move(made));
                  loop.quit();
                },
                TaskPriority::Foreground, cancel);
  if (!landing.LandWithin(kFrame) && !ended_) {
    // No event marks the time passing, so the busy pointer is told of it.
    QTimer pointer;
    pointer.setInterval(kFrame);
    QObject::connect(&pointer, &QTimer::timeout, [] { ReportProgress(); });
    pointer.start();
    ReportProgress();
    loops_.push_back(&loop);
    loop.exec();
    loops_.pop_back();
  }
  if (ended_ || !outcome) {
    landing.Drop();
    return false;
  }
  outcome->Take();
  return true;
}

void ResponsiveWait::End() {
  ended_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}

}  // namespace mivrel::qt
