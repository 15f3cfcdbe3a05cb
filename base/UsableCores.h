// How many cores this process may really use, so the pool and the loops
// that size themselves by it never oversubscribe the machine.
#pragma once

#include <string>

namespace mivrel {

// Cores this process may use: the CPUs of its affinity mask, limited by the
// CPU quota of its control group (cgroup v2 `cpu.max`, v1
// `cpu.cfs_quota_us` / `cpu.cfs_period_us`, the smallest on the way up to
// the root), at least 1. Computed once.
unsigned UsableCores();
// The same rule over a given affinity count, reading /proc/self/cgroup and
// the cgroup files under `root` ("" for the real ones): for tests.
unsigned UsableCoresFrom(unsigned affinityCpus, const std::string& root);
// The CPUs of this process's affinity mask (sched_getaffinity), at least 1.
unsigned AffinityCpus();

}  // namespace mivrel
