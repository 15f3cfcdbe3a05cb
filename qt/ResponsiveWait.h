// A handler's wait for work beside the GUI thread. The work runs on the
// shared pool; past a frame the handler waits in a nested event loop that
// keeps the window painting, so that its signals, Esc, the close box and
// the close command act at once. What else the window does with input
// meanwhile (ticks merged, keys and commands queued) is the window's:
// it asks Waiting().
#pragma once

#include <QEventLoop>

#include <functional>
#include <vector>

#include "base/BackgroundTask.h"

namespace mivrel::qt {

class ResponsiveWait {
 public:
  // Runs `work` on the pool and returns once it has ended: at once when it
  // ends within a frame, else when its outcome lands in the nested loop.
  // An exception that escaped `work` is raised again here. False when the
  // waits have been ended (End), before or meanwhile: then it returns at
  // once without waiting, `cancel` is set, and the work, which must own
  // everything it touches, is abandoned.
  bool Run(const std::function<void()>& work, const CancelToken& cancel);
  // Whether a handler is waiting in the nested loop.
  bool Waiting() const { return !loops_.empty(); }
  // The window is closing: every wait ends now, and every later one once
  // its frame is up.
  void End();
  bool Ended() const { return ended_; }

 private:
  std::vector<QEventLoop*> loops_;  // innermost last
  bool ended_ = false;
};

}  // namespace mivrel::qt
