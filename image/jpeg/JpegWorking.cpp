#include "image/jpeg/JpegWorking.h"

#include <algorithm>
#include <optional>

#include "base/UsableCores.h"
#include "image/jpeg/JpegHeader.h"
#include "image/jpeg/JpegMarkers.h"
#include "image/jpeg/JpegParallel.h"
#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegRecode.h"

namespace mivrel::jpeg {

namespace {

uint64_t Blocks(uint64_t pixels, int samp, int maxSamp) {
  // Component pixels, then 8x8 blocks, padded to whole MCUs.
  const uint64_t compPixels =
      (pixels * static_cast<uint64_t>(samp) + static_cast<uint64_t>(maxSamp) - 1) / static_cast<uint64_t>(maxSamp);
  const uint64_t blocks = (compPixels + 7) / 8;
  const uint64_t s = static_cast<uint64_t>(samp);
  return (blocks + s - 1) / s * s;
}

}  // namespace

uint64_t LibraryRowBytes(uint64_t width, int maxV, int components) {
  return width * static_cast<uint64_t>(maxV) * 8 * static_cast<uint64_t>(components) * 3 + width * 4;
}

uint64_t WorkingBytes(const uint8_t* d, size_t size, uint64_t& width, uint64_t& height, unsigned threads) {
  const HeaderFacts h = ReadHeader(d, size);
  width = static_cast<uint64_t>(h.width);
  height = static_cast<uint64_t>(h.height);
  const int comps = h.componentCount;
  if (width == 0 || height == 0 || comps <= 0) return width = height = 0;
  int maxH = 1, maxV = 1;
  int hs[4] = {1, 1, 1, 1}, vs[4] = {1, 1, 1, 1};
  for (size_t c = 0; c < h.components.size() && c < 4; ++c) {
    hs[c] = std::max(1, h.components[c].h);
    vs[c] = std::max(1, h.components[c].v);
    maxH = std::max(maxH, hs[c]);
    maxV = std::max(maxV, vs[c]);
  }
  // Every mode but the sequential ones buffers the coefficients, and so
  // does a first scan without all components.
  const bool wholeBuffer = !h.SequentialHuffman() || (h.scanComponents >= 0 && h.scanComponents < comps);
  uint64_t bytes = 0;
  for (int c = 0; c < std::min(comps, 4); ++c) {
    const uint64_t perRow = Blocks(width, hs[c], maxH);
    bytes += wholeBuffer ? perRow * Blocks(height, vs[c], maxV) * 128 : perRow * static_cast<uint64_t>(vs[c]) * 128 * 3;
  }
  bytes += LibraryRowBytes(width, maxV, comps);
  // A progressive colour picture our own decoder may take on several
  // threads: that road's figure, which is the larger where its script
  // sends it to libjpeg after all.
  if (h.frameCode != kSof2 || comps < 3 || width * height < kMinParallelPixels) return bytes;
  if (threads == 0) threads = std::min(UsableCores(), kMaxDecodeThreads);
  const std::optional<jpegprog::Frame> frame = jpegprog::ReadFrame(d + h.frame.at, h.frame.size);
  if (threads < 2 || !frame) return bytes;
  return std::max(bytes, jpegprog::RoadBytes(*frame, size, threads));
}

}  // namespace mivrel::jpeg
