#include "base/BackgroundTask.h"

#include <thread>

namespace mivrel {

std::shared_ptr<BackgroundTask> BackgroundTask::Start(std::function<void()> work, CancelToken cancel) {
  auto task = std::make_shared<BackgroundTask>(std::move(cancel));
  // The thread holds the task and the work, so both outlive every caller.
  std::thread([task, work = std::move(work)] {
    try {
      work();
    } catch (...) {
    }
    task->Finish();
  }).detach();
  return task;
}

std::shared_ptr<BackgroundTask> BackgroundTask::RunHere(const std::function<void()>& work, CancelToken cancel) {
  auto task = std::make_shared<BackgroundTask>(std::move(cancel));
  try {
    work();
  } catch (...) {
  }
  task->Finish();
  return task;
}

void BackgroundTask::Finish() {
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
  std::unique_lock<std::mutex> lock(mutex_);
  doneChanged_.wait(lock, [this] { return done_; });
}

}  // namespace mivrel
