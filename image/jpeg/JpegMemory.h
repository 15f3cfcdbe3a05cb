// Large byte buffers for a decode: the whole file, its unstuffed scan, the
// stripes' scans. A fresh process pays for every new page it touches, one
// fault at a time; a large buffer is mapped with its pages in place (the
// kernel fills them in one go) and goes back to the system when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mivrel::jpeg {

struct BytesRelease {
  size_t mapped = 0;  // bytes mapped; 0 when the buffer came from new[]
  void operator()(uint8_t* p) const noexcept;
};
using Bytes = std::unique_ptr<uint8_t[], BytesRelease>;

// n bytes, uninitialised. Throws std::bad_alloc when there is no room.
Bytes AllocateBytes(size_t n);

}  // namespace mivrel::jpeg
