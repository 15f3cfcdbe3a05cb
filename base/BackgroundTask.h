// Work off the GUI thread: one task on the pool (base/ThreadPool.h), its
// cancel token, and the runner the window's logic starts its tasks with.
//
// Whoever no longer wants a task sets its token and lets go of it. Until the
// readers check the token, such a task runs to its end on its worker and
// what it made is dropped; nobody waits for it, the GUI least of all. At
// program exit a task may still be running; it owns everything it touches
// (the work function holds it), so the process can end under it.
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

enum class TaskPriority;

class BackgroundTask {
 public:
  // Runs `work` on the shared pool, as foreground work (what a handler
  // waits for; decodes ahead start through PoolTaskRunner, as background
  // work). An exception escaping `work` is swallowed: the work reports its
  // own outcome.
  static std::shared_ptr<BackgroundTask> StartForeground(std::function<void()> work, CancelToken cancel);
  // Runs `work` here and now; the task is done on return.
  static std::shared_ptr<BackgroundTask> RunHere(const std::function<void()>& work, CancelToken cancel);

  bool Done() const;
  // True once done; waits at most `timeout`. Never runs the work itself, so
  // the GUI thread may call it.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  // Waits until done. A task no worker has started yet is run here, on the
  // calling thread: so a task that waits for another never waits for a
  // worker that is itself waiting.
  void Wait() const;
  void Cancel() const { token_->store(true); }
  bool Cancelled() const { return token_->load(); }
  const CancelToken& Token() const { return token_; }

  BackgroundTask(CancelToken cancel, std::function<void()> work, TaskPriority priority);
  explicit BackgroundTask(CancelToken cancel);

  // For the pool: runs the work unless someone else already took it. True
  // when it ran here.
  bool RunIfUnclaimed() const;
  TaskPriority Priority() const { return priority_; }

 private:
  void Finish() const;
  CancelToken token_;
  // Taken out by whoever runs it first, so it runs once.
  mutable std::function<void()> work_;
  mutable std::atomic<bool> claimed_{false};
  TaskPriority priority_;
  mutable std::mutex mutex_;
  mutable std::condition_variable doneChanged_;
  mutable bool done_ = false;
};

// How the window's logic starts its decodes ahead: on the pool in the
// viewer, at once on the calling thread in tests, where that makes every
// outcome deterministic.
class ITaskRunner {
 public:
  virtual ~ITaskRunner() = default;
  virtual std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) = 0;
  // How many tasks it runs at once.
  virtual unsigned Workers() const { return 1; }
  // How many slides its maker wants decoded ahead with it; 0 leaves that to
  // the slide show, which goes by Workers().
  virtual unsigned ChosenDepth() const { return 0; }
};

// Background tasks on the shared pool.
class PoolTaskRunner : public ITaskRunner {
 public:
  std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) override;
  unsigned Workers() const override;
};

class InlineTaskRunner : public ITaskRunner {
 public:
  // `depth`: how many slides ahead a test wants decoded.
  explicit InlineTaskRunner(unsigned depth = 1) : depth_(depth) {}
  std::shared_ptr<BackgroundTask> Start(std::function<void()> work, CancelToken cancel) override {
    return BackgroundTask::RunHere(work, std::move(cancel));
  }
  unsigned ChosenDepth() const override { return depth_; }

 private:
  unsigned depth_;
};

}  // namespace mivrel
