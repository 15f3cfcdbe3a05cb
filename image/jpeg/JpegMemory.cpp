#include "image/jpeg/JpegMemory.h"

#include <sys/mman.h>

#include <new>

namespace mivrel::jpeg {

namespace {

// Below this, the allocator's own pools are as quick.
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

void BytesRelease::operator()(uint8_t* p) const noexcept {
  if (!p) return;
  if (mapped)
    munmap(p, mapped);
  else
    delete[] p;
}

Bytes AllocateBytes(size_t n) {
  if (n >= kMapFrom) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return Bytes(static_cast<uint8_t*>(p), BytesRelease{n});
  }
  return Bytes(new uint8_t[n], BytesRelease{});
}

}  // namespace mivrel::jpeg
