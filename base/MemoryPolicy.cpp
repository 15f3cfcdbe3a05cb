#include "base/MemoryPolicy.h"

#include <malloc.h>

namespace mivrel {

void BoundAllocatorAtStart() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace mivrel
