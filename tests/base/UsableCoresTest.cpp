// The cores counted as the process may use them: its affinity mask, limited
// by the quota of its control group.
#include "base/UsableCores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/ThreadPool.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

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

}  // namespace
}  // namespace mivrel
