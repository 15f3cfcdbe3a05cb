#include "base/BackgroundTask.h"

#include "base/ThreadPool.h"

namespace mivrel {

BackgroundTask::BackgroundTask(CancelToken cancel, std::function<void()> work, TaskPriority priority)
    : token_(cancel ? std::move(cancel) : MakeCancelToken()), work_(std::move(work)), priority_(priority) {}

BackgroundTask::BackgroundTask(CancelToken cancel) : BackgroundTask(std::move(cancel), {}, TaskPriority::Foreground) {}

std::shared_ptr<BackgroundTask> BackgroundTask::StartForeground(std::function<void()> work, CancelToken cancel) {
  return ThreadPool::Shared().Submit(std::move(work), std::move(cancel), TaskPriority::Foreground);
}

std::shared_ptr<BackgroundTask> BackgroundTask::RunHere(const std::function<void()>& work, CancelToken cancel) {
  auto task = std::make_shared<BackgroundTask>(std::move(cancel), work, TaskPriority::Foreground);
  task->RunIfUnclaimed();
  return task;
}

bool BackgroundTask::RunIfUnclaimed() const {
  if (claimed_.exchange(true)) return false;
  // Dropped as soon as it has run: what the work holds goes with it.
  std::function<void()> work = std::move(work_);
  work_ = nullptr;
  try {
    if (work) work();
  } catch (...) {
  }
  work = nullptr;
  Finish();
  return true;
}

void BackgroundTask::Finish() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  doneChanged_.notify_all();
}

bool BackgroundTask::Done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

bool BackgroundTask::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return doneChanged_.wait_for(lock, timeout, [this] { return done_; });
}

void BackgroundTask::Wait() const {
  if (RunIfUnclaimed()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  doneChanged_.wait(lock, [this] { return done_; });
}

std::shared_ptr<BackgroundTask> PoolTaskRunner::Start(std::function<void()> work, CancelToken cancel) {
  return ThreadPool::Shared().Submit(std::move(work), std::move(cancel), TaskPriority::Background);
}

unsigned PoolTaskRunner::Workers() const { return ThreadPool::Shared().Workers(); }

}  // namespace mivrel
