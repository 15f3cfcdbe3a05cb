#include "base/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "base/UsableCores.h"

namespace mivrel {

namespace {

// Static TLS: the tool's commands library, which holds this code, is loaded
// with dlopen, and LeakSanitizer cannot walk dynamic TLS blocks at exit.
[[gnu::tls_model("initial-exec")]] thread_local TaskPriority currentPriority = TaskPriority::Foreground;

}  // namespace

TaskPriority ThreadPool::CurrentPriority() { return currentPriority; }

ThreadPool::ThreadPool(unsigned workers, std::chrono::milliseconds stallAfter) : stallAfter_(stallAfter) {
  workers = std::max(1u, workers);
  backgroundLimit_ = std::max(1u, workers - 1);
  slots_.resize(workers);
  live_ = workers;
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    slots_[i].live = true;
    workers_.emplace_back([this, i] { WorkerLoop(i, false); });
  }
  watcher_ = std::thread([this] { WatchLoop(); });
}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  lock.unlock();
  wake_.notify_all();
  watch_.notify_all();
  watcher_.join();
  for (std::thread& t : workers_) t.join();
  // Spares are detached; they end with the queue, as the workers do.
  lock.lock();
  sparesEnded_.wait(lock, [this] { return spares_ == 0; });
}

ThreadPool& ThreadPool::Shared() {
  static ThreadPool* pool = new ThreadPool(UsableCores());
  return *pool;
}

unsigned ThreadPool::Spares() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spares_;
}

bool ThreadPool::Runnable() const {
  return !foreground_.empty() || (!background_.empty() && BackgroundMayStart());
}

std::shared_ptr<BackgroundTask> ThreadPool::Submit(std::function<void()> work, CancelToken cancel,
                                                   TaskPriority priority) {
  auto task = std::make_shared<BackgroundTask>(std::move(cancel), std::move(work), priority);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (priority == TaskPriority::Foreground ? foreground_ : background_).push_back(task);
  }
  wake_.notify_one();
  return task;
}

void ThreadPool::WorkerLoop(size_t slot, bool spare) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<BackgroundTask> task;
    if (spare) {
      // A spare stands in for a stalled worker for the handlers' work only.
      if (foreground_.empty()) break;
    } else {
      wake_.wait(lock, [this] { return stopping_ || Runnable(); });
    }
    if (!foreground_.empty()) {
      task = std::move(foreground_.front());
      foreground_.pop_front();
    } else if (!spare && !background_.empty() && BackgroundMayStart()) {
      task = std::move(background_.front());
      background_.pop_front();
    } else {
      break;  // stopping, and nothing left that may run
    }
    const bool background = task->Priority() == TaskPriority::Background;
    if (background) ++backgroundRunning_;
    Slot& s = slots_[slot];
    s.busy = true;
    s.busySince = Clock::now();
    ++started_;
    // The watcher looks only while something runs.
    if (busy_++ == 0) watch_.notify_one();
    lock.unlock();
    currentPriority = task->Priority();
    task->RunIfUnclaimed();  // a waiter may have run it already
    currentPriority = TaskPriority::Foreground;
    task.reset();
    lock.lock();
    --busy_;
    slots_[slot].busy = false;
    if (background) {
      --backgroundRunning_;
      // A background slot came free: another worker may take the next.
      if (!background_.empty()) wake_.notify_one();
    }
  }
  slots_[slot].live = false;
  --live_;
  if (spare && --spares_ == 0) sparesEnded_.notify_all();
}

void ThreadPool::StartSpare() {
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot].live) ++slot;
  if (slot == slots_.size()) slots_.emplace_back();
  try {
    std::thread([this, slot] { WorkerLoop(slot, true); }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to be had now: the next look tries again
  }
  slots_[slot].live = true;
  ++live_;
  ++spares_;
}

void ThreadPool::WatchLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t startedBefore = started_;
  while (!stopping_) {
    if (busy_ == 0) {
      watch_.wait(lock, [this] { return stopping_ || busy_ > 0; });
      startedBefore = started_;
      continue;
    }
    watch_.wait_for(lock, stallAfter_ / 2);
    if (stopping_) break;
    const auto now = Clock::now();
    unsigned stalled = 0;
    for (const Slot& s : slots_)
      if (s.busy && now - s.busySince >= stallAfter_) ++stalled;
    // Foreground work waits, every worker is busy, and none took anything
    // up since the last look.
    const bool starving = !foreground_.empty() && busy_ == live_ && started_ == startedBefore;
    startedBefore = started_;
    // One spare for each stalled thread, the spares among them included.
    if (starving && spares_ < std::min(stalled, kMaxSpares)) StartSpare();
  }
}

void ThreadPool::ParallelFor(size_t n, unsigned maxThreads, const std::function<void(size_t)>& body) {
  unsigned threads = maxThreads == 0 ? Workers() : std::min(maxThreads, Workers());
  threads = static_cast<unsigned>(std::min<size_t>(threads, n));
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  struct Shared {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::exception_ptr error;
  };
  // The helpers hold the shared state; `body` is used only until the last
  // item has ended, which is before this returns.
  auto shared = std::make_shared<Shared>();
  const std::function<void(size_t)>* bodyPtr = &body;
  auto drain = [shared, bodyPtr, n] {
    for (size_t i; (i = shared->next.fetch_add(1)) < n;) {
      try {
        (*bodyPtr)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->error) shared->error = std::current_exception();
      }
    }
  };
  const TaskPriority priority = CurrentPriority();
  std::vector<std::shared_ptr<BackgroundTask>> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) helpers.push_back(Submit(drain, nullptr, priority));
  drain();
  // A helper no worker took yet runs here and finds nothing left to do.
  for (const auto& helper : helpers) helper->Wait();
  if (shared->error) std::rethrow_exception(shared->error);
}

void ParallelFor(size_t n, unsigned maxThreads, const std::function<void(size_t)>& body) {
  if (n < 2 || maxThreads == 1) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  ThreadPool::Shared().ParallelFor(n, maxThreads, body);
}

}  // namespace mivrel
