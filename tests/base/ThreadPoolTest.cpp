// The pool: every item run once, nested waits that cannot deadlock, and
// room kept for the tick.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"

namespace mivrel {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, ParallelForRunsEveryItemOnceAndRethrowsTheFirstError) {
  ThreadPool pool(4);
  for (size_t n : {0, 1, 3, 1000}) {
    std::vector<std::atomic<int>> seen(n);
    pool.ParallelFor(n, 0, [&](size_t i) { seen[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i].load(), 1) << n << " " << i;
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.ParallelFor(50, 0,
                                [&](size_t i) {
                                  ran.fetch_add(1);
                                  if (i == 7) throw std::runtime_error("seven");
                                }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 50);  // the others still ran: nothing is left half done
}

TEST(ThreadPool, NestedWaitsOnOneWorkerDoNotDeadlock) {
  ThreadPool pool(1);
  std::atomic<int> items{0};
  // A background task (a decode ahead) that runs a parallel loop (its
  // stripes) and waits for a task queued behind it, while a foreground task
  // (the tick) waits for it in turn.
  auto ahead = pool.Submit(
      [&] {
        pool.ParallelFor(8, 0, [&](size_t) { items.fetch_add(1); });
        auto inner = pool.Submit([&] { items.fetch_add(100); }, nullptr, TaskPriority::Background);
        inner->Wait();
      },
      nullptr, TaskPriority::Background);
  auto tick = pool.Submit([&] { ahead->Wait(); }, nullptr, TaskPriority::Foreground);
  ASSERT_TRUE(tick->WaitFor(10s));
  EXPECT_TRUE(ahead->Done());
  EXPECT_EQ(items.load(), 108);
}

TEST(ThreadPool, AWaiterRunsATaskNoWorkerHasStarted) {
  ThreadPool pool(1);
  std::atomic<bool> release{false};
  auto blocker = pool.Submit(
      [&] {
        while (!release.load()) std::this_thread::sleep_for(1ms);
      },
      nullptr);
  std::thread::id ranOn;
  auto queued = pool.Submit([&] { ranOn = std::this_thread::get_id(); }, nullptr);
  queued->Wait();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  release = true;
  blocker->Wait();
}

// How many tasks run at once, and the most that ever did.
class AtOnce {
 public:
  void Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
  int Most() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }
  // Whether `n` ran at once before `timeout` passed.
  bool WaitForRunning(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0, most_ = 0;
};

TEST(ThreadPool, BackgroundWorkLeavesAWorkerForTheForeground) {
  ThreadPool pool(3);
  ASSERT_EQ(pool.BackgroundLimit(), 2u);
  AtOnce running;
  std::atomic<bool> release{false};
  std::vector<std::shared_ptr<BackgroundTask>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(pool.Submit(
        [&] {
          running.Enter();
          while (!release.load()) std::this_thread::sleep_for(1ms);
          running.Leave();
        },
        nullptr, TaskPriority::Background));
  }
  // Both background workers block; the tick's work finds the free worker.
  ASSERT_TRUE(running.WaitForRunning(2, 10s));
  auto tick = pool.Submit([] {}, nullptr, TaskPriority::Foreground);
  EXPECT_TRUE(tick->WaitFor(10s));
  EXPECT_LE(running.Most(), 2);
  release = true;
  for (const auto& t : tasks) ASSERT_TRUE(t->WaitFor(10s));
  EXPECT_EQ(running.Most(), 2);
}

// Reads that never return (a dead network mount) must not keep the
// handlers' work from starting: once every worker has stalled, waiting
// foreground work gets a spare worker. A spare never takes a decode ahead,
// so the background share stays what it is, and spares end when the
// foreground work does.
TEST(ThreadPool, HandlersWorkStillRunsWhileTheWorkersAreStalled) {
  struct Case {
    const char* name;
    TaskPriority stuck;
    int count;
  };
  // Stalled on the handlers' reads (both workers), or on a decode ahead's
  // (its one slot; the tick's worker stays free).
  const Case cases[] = {{"foreground", TaskPriority::Foreground, 2}, {"background", TaskPriority::Background, 1}};
  for (const Case& c : cases) {
    ThreadPool pool(2);
    std::atomic<bool> release{false};
    std::atomic<int> stalled{0};
    std::vector<std::shared_ptr<BackgroundTask>> hung;
    for (int i = 0; i < c.count; ++i) {
      hung.push_back(pool.Submit(
          [&] {
            ++stalled;
            while (!release.load()) std::this_thread::sleep_for(1ms);
          },
          nullptr, c.stuck));
    }
    while (stalled.load() < c.count) std::this_thread::sleep_for(1ms);
    auto ahead = pool.Submit([] {}, nullptr, TaskPriority::Background);
    // Twice the tick's read, queued behind the stalled work.
    for (int i = 0; i < 2; ++i) {
      auto tick = pool.Submit([] {}, nullptr, TaskPriority::Foreground);
      EXPECT_TRUE(tick->WaitFor(10s)) << c.name;
    }
    std::this_thread::sleep_for(ThreadPool::kStallAfter * 2);
    EXPECT_FALSE(ahead->Done()) << c.name;
    release = true;
    for (const auto& t : hung) ASSERT_TRUE(t->WaitFor(10s)) << c.name;
    EXPECT_TRUE(ahead->WaitFor(10s)) << c.name;
    for (int i = 0; i < 1000 && pool.Spares() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.Spares(), 0u) << c.name;
  }
}

// Tasks that block until the test lets them go, as reads from a dead mount
// do until it comes back.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitForEntered(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// Threads of this process now.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits until `done` holds, looking every millisecond, at most `timeout`.
template <class Done>
bool Eventually(Done done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Forty folders whose reads hang, one after another, on a pool of two: each
// read beyond the workers gets a spare, each spare stuck in turn gets one
// of its own, and the next handler's read still runs. One thread for each
// stuck read and no more; all end once the reads return.
TEST(ThreadPool, AHandlersReadStartsWhenEveryWorkerAndEverySpareIsStuck) {
  // A thread made and ended first: what the runtime starts beside the first
  // thread of the process (ThreadSanitizer's own) is then in the count.
  std::thread([] {}).join();
  const int before = Threads();
  Gate mount;
  constexpr int kHung = 40;
  {
    ThreadPool pool(2, 20ms);
    // The mount comes back before the pool waits for its tasks, whatever failed.
    struct Reopen {
      Gate& gate;
      ~Reopen() { gate.Open(); }
    } reopen{mount};
    std::vector<std::shared_ptr<BackgroundTask>> hung;
    for (int i = 0; i < kHung; ++i) {
      hung.push_back(pool.Submit([&] { mount.Pass(); }, nullptr, TaskPriority::Foreground));
      ASSERT_TRUE(mount.WaitForEntered(i + 1, 30s)) << "read " << i << " never started";
    }
    EXPECT_EQ(pool.Spares(), static_cast<unsigned>(kHung - 2));
    // At most the workers, the watcher and a spare for each read beyond the
    // workers (a thread of an earlier test may have ended since).
    EXPECT_LE(Threads(), before + 2 + 1 + kHung - 2);
    auto healthy = pool.Submit([] {}, nullptr, TaskPriority::Foreground);
    EXPECT_TRUE(healthy->WaitFor(30s));
    mount.Open();
    for (const auto& t : hung) ASSERT_TRUE(t->WaitFor(30s));
  }  // the pool waits for its spares to end
  EXPECT_TRUE(Eventually([&] { return Threads() <= before; }, 30s)) << Threads() << " threads, " << before << " before";
}

// Work that keeps moving gets no spare, however long it queues: the
// handlers' work waiting behind busy workers is not work stalled.
TEST(ThreadPool, BusyWorkersThatKeepTakingWorkGetNoSpare) {
  ThreadPool pool(2);
  AtOnce running;
  std::vector<std::shared_ptr<BackgroundTask>> tasks;
  for (int i = 0; i < 50; ++i) {
    tasks.push_back(pool.Submit(
        [&] {
          running.Enter();
          std::this_thread::sleep_for(60ms);
          running.Leave();
        },
        nullptr, TaskPriority::Foreground));
  }
  for (const auto& t : tasks) ASSERT_TRUE(t->WaitFor(20s));
  EXPECT_EQ(running.Most(), 2);
  EXPECT_EQ(pool.Spares(), 0u);
}

}  // namespace
}  // namespace mivrel
