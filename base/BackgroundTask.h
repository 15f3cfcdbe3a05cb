// Work off the GUI thread: one task on a thread of its own, its cancel
// token, and the runner the window's logic starts its tasks with.
//
// The thread is detached: whoever no longer wants a task sets its token and
// lets go of it. Until the readers check the token, such a task runs to its
// end on its thread and what it made is dropped; nobody waits for it, the
// GUI least of all. At program exit a task may still be running; it owns
// everything it touches (the work function holds it), so the process can
// end under it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace mivrel {

// Set to ask a task to stop; shared by the task and whoever started it.
using CancelToken = std::shared_ptr<std::atomic<bool>>;
inline CancelToken MakeCancelToken() { return std::make_shared<std::atomic<bool>>(false); }

class BackgroundTask {
 public:
  // Runs `work` on a new detached thread. An exception escaping `work` is
  // swallowed: the work reports its own outcome.
  static std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel);
  // Runs `work` here and now; the task is done on return.
  static std::shared_ptr<BackgroundTask> RunHere(const std::function<void()>& work, CancelToken cancel);

  bool Done() const;
  // True once done; waits at most `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  void Wait() const;
  void Cancel() const { token_->store(true); }
  bool Cancelled() const { return token_->load(); }
  const CancelToken& Token() const { return token_; }

  explicit BackgroundTask(CancelToken cancel) : token_(cancel ? std::move(cancel) : MakeCancelToken()) {}

 private:
  void Finish();
  CancelToken token_;
  mutable std::mutex mutex_;
  mutable std::condition_variable doneChanged_;
  bool done_ = false;
};

// How the window's logic starts its decodes ahead: on threads in the
// viewer, at once on the calling thread in tests, where that makes every
// outcome deterministic.
class ITaskRunner {
 public:
  virtual ~ITaskRunner() = default;
  virtual std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) = 0;
};

class ThreadTaskRunner : public ITaskRunner {
 public:
  std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) override {
    return BackgroundTask::Start(std::move(work), std::move(cancel));
  }
};

class InlineTaskRunner : public ITaskRunner {
 public:
  std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) override {
    return BackgroundTask::RunHere(work, std::move(cancel));
  }
};

}  // namespace mivrel
