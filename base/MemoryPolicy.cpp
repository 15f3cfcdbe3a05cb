#include "base/MemoryPolicy.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

namespace mivrel {

void BoundAllocatorAtStart() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

void ReturnFreedMemory() { malloc_trim(0); }

ResidentMemory ReadResidentMemory() {
  ResidentMemory out;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return out;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) out.now = kb * 1024;
    if (std::sscanf(line, "VmHWM: %llu kB", &kb) == 1) out.peak = kb * 1024;
  }
  std::fclose(f);
  return out;
}

}  // namespace mivrel
