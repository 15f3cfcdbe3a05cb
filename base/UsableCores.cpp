#include "base/UsableCores.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace mivrel {

namespace {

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

}  // namespace mivrel
