#include "base/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

namespace mivrel {

namespace {

// Static TLS: the tool's commands library, which holds this code, is loaded
// with dlopen, and LeakSanitizer cannot walk dynamic TLS blocks at exit.
[[gnu::tls_model("initial-exec")]] thread_local TaskPriority currentPriority = TaskPriority::Foreground;

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whole cores a quota of `quota` per `period` microseconds buys, rounded up;
// 0 for no limit.
unsigned CoresOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cores = (quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<long long>(cores, 1, std::numeric_limits<unsigned>::max()));
}

// "max 100000" or "200000 100000".
unsigned CoresOfCpuMax(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    return CoresOfQuota(std::stoll(quota), period);
  } catch (...) {
    return 0;
  }
}

unsigned CoresOfCfs(const std::string& quotaText, const std::string& periodText) {
  try {
    if (quotaText.empty() || periodText.empty()) return 0;
    return CoresOfQuota(std::stoll(quotaText), std::stoll(periodText));
  } catch (...) {
    return 0;
  }
}

// The smallest limit found in `dir` and the folders above it up to `mount`,
// 0 for none. A group's quota binds everything below it.
template <class Limit>
unsigned SmallestOnTheWayUp(const std::string& mount, std::string group, const Limit& limit) {
  unsigned best = 0;
  for (;;) {
    const unsigned here = limit(mount + group);
    if (here != 0 && (best == 0 || here < best)) best = here;
    if (group.empty() || group == "/") break;
    const size_t slash = group.find_last_of('/');
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
  return best;
}

bool HasController(const std::string& list, const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

unsigned AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

unsigned UsableCoresFrom(unsigned affinityCpus, const std::string& root) {
  unsigned cores = std::max(1u, affinityCpus);
  // Each line: hierarchy-ID:controllers:path; "0::path" is the unified (v2) one.
  std::istringstream lines(ReadSmallFile(root + "/proc/self/cgroup"));
  const std::string base = root + "/sys/fs/cgroup";
  unsigned quota = 0;
  auto tighten = [&](unsigned q) {
    if (q != 0 && (quota == 0 || q < quota)) quota = q;
  };
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string group = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      // v2: the group's folder under the unified mount (alone, or beside v1 as "unified").
      for (const std::string& mount : {base, base + "/unified"}) {
        tighten(SmallestOnTheWayUp(
            mount, group, [](const std::string& dir) { return CoresOfCpuMax(ReadSmallFile(dir + "/cpu.max")); }));
      }
    } else if (HasController(controllers, "cpu")) {
      for (const std::string& mount : {base + "/cpu", base + "/cpu,cpuacct", base + "/cpuacct,cpu"}) {
        tighten(SmallestOnTheWayUp(mount, group, [](const std::string& dir) {
          return CoresOfCfs(ReadSmallFile(dir + "/cpu.cfs_quota_us"), ReadSmallFile(dir + "/cpu.cfs_period_us"));
        }));
      }
    }
  }
  if (quota != 0) cores = std::min(cores, quota);
  return cores;
}

unsigned UsableCores() {
  static const unsigned cores = UsableCoresFrom(AffinityCpus(), "");
  return cores;
}

TaskPriority ThreadPool::CurrentPriority() { return currentPriority; }

ThreadPool::ThreadPool(unsigned workers) {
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

void ThreadPool::WatchLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t startedBefore = started_;
  while (!stopping_) {
    if (busy_ == 0) {
      watch_.wait(lock, [this] { return stopping_ || busy_ > 0; });
      startedBefore = started_;
      continue;
    }
    watch_.wait_for(lock, kStallAfter / 2);
    if (stopping_) break;
    const auto now = Clock::now();
    unsigned stalled = 0;
    for (const Slot& s : slots_)
      if (s.busy && now - s.busySince >= kStallAfter) ++stalled;
    // Foreground work waits, every worker is busy, and none took anything
    // up since the last look.
    const bool starving = !foreground_.empty() && busy_ == live_ && started_ == startedBefore;
    startedBefore = started_;
    if (starving && spares_ < std::min(stalled, kMaxSpares)) {
      size_t slot = 0;
      while (slot < slots_.size() && slots_[slot].live) ++slot;
      if (slot == slots_.size()) slots_.emplace_back();
      slots_[slot].live = true;
      ++live_;
      ++spares_;
      std::thread([this, slot] { WorkerLoop(slot, true); }).detach();
    }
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
