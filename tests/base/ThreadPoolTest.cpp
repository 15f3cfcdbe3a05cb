// The pool: cores counted as the process may use them, every item run once,
// nested waits that cannot deadlock, and room kept for the tick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using namespace std::chrono_literals;

// A fake root: /proc/self/cgroup and cgroup files under sys/fs/cgroup.
struct FakeRoot {
  test::TempDir dir;
  void Put(const std::string& path, const std::string& text) const {
    const std::string full = dir.Path() + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full) << text;
  }
};

TEST(UsableCores, AffinityLimitedByTheCgroupQuota) {
  struct Case {
    const char* what;
    unsigned affinity;
    std::vector<std::pair<std::string, std::string>> files;
    unsigned want;
  };
  const std::string v2 = "/sys/fs/cgroup";
  const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct";
  const Case cases[] = {
      {"no cgroup files", 6, {}, 6},
      {"affinity of none counts one", 0, {}, 1},
      {"v2 without a limit", 8, {{"/proc/self/cgroup", "0::/app\n"}, {v2 + "/app/cpu.max", "max 100000\n"}}, 8},
      {"v2 quota rounds up", 8, {{"/proc/self/cgroup", "0::/app\n"}, {v2 + "/app/cpu.max", "150000 100000\n"}}, 2},
      {"v2 quota of a parent binds",
       8,
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {v2 + "/a/b/cpu.max", "400000 100000\n"},
        {v2 + "/a/cpu.max", "100000 100000\n"}},
       1},
      {"v2 group not visible: the mount's own file",
       16,
       {{"/proc/self/cgroup", "0::/docker/abc\n"}, {v2 + "/cpu.max", "300000 100000\n"}},
       3},
      {"v2 beside v1 as unified",
       8,
       {{"/proc/self/cgroup", "1:cpu:/\n0::/u\n"}, {v2 + "/unified/u/cpu.max", "200000 100000\n"}},
       2},
      {"quota above the affinity", 2, {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/cpu.max", "800000 100000\n"}}, 2},
      {"v1 without a limit",
       4,
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/g\n"},
        {v1 + "/g/cpu.cfs_quota_us", "-1\n"},
        {v1 + "/g/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1 quota",
       12,
       {{"/proc/self/cgroup", "5:memory:/m\n3:cpu,cpuacct:/g\n"},
        {v1 + "/g/cpu.cfs_quota_us", "250000\n"},
        {v1 + "/g/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 separate cpu mount",
       12,
       {{"/proc/self/cgroup", "2:cpu:/g\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_period_us", "100000\n"}},
       1},
      {"malformed files are no limit",
       5,
       {{"/proc/self/cgroup", "garbage\n0::/x\n"}, {v2 + "/x/cpu.max", "lots 0\n"}},
       5},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.Put(path, text);
    EXPECT_EQ(UsableCoresFrom(c.affinity, root.dir.Path()), c.want) << c.what;
  }
}

// Run again by the next test under `taskset -c 0`.
TEST(UsableCores, OneAllowedCpuIsOneCore) {
  if (!std::getenv("MIVREL_EXPECT_ONE_CPU")) GTEST_SKIP() << "run under taskset -c 0 by the next test";
  EXPECT_EQ(AffinityCpus(), 1u);
  EXPECT_EQ(UsableCores(), 1u);
  EXPECT_EQ(ThreadPool::Shared().Workers(), 1u);
}

TEST(UsableCores, UnderTasksetOfOneCpu) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "taskset is not installed";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string command = "MIVREL_EXPECT_ONE_CPU=1 taskset -c 0 '" + std::string(self) +
                              "' --gtest_filter=UsableCores.OneAllowedCpuIsOneCore >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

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
    const int now = running_.fetch_add(1) + 1;
    for (int m = most_.load(); now > m && !most_.compare_exchange_weak(m, now);) {
    }
  }
  void Leave() { running_.fetch_sub(1); }
  int Most() const { return most_.load(); }

 private:
  std::atomic<int> running_{0}, most_{0};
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
  // The tick's work finds the free worker while the decodes ahead block.
  auto tick = pool.Submit([] {}, nullptr, TaskPriority::Foreground);
  EXPECT_TRUE(tick->WaitFor(10s));
  std::this_thread::sleep_for(20ms);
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

TEST(AheadDepthFor, HoldsABurstBeyondWhatTheBackgroundShareDecodesAtOnce) {
  EXPECT_EQ(AheadDepthFor(1), 1u);
  for (unsigned cores : {2u, 3u, 4u, 6u, 9u, 15u, 32u}) {
    const unsigned share = ThreadPool(cores).BackgroundLimit();
    const unsigned depth = AheadDepthFor(cores);
    EXPECT_LE(depth, 16u) << cores;
    // Every background worker has a slide, and as many again wait finished.
    EXPECT_GE(depth, std::min(2 * share, 16u)) << cores;
  }
}

}  // namespace
}  // namespace mivrel
