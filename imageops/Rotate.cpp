#include "imageops/Rotate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mivrel {

namespace {
// Source rows handled together: each destination row then receives a run of
// kStrip pixels instead of one, so the column-wise writes stay in few cache
// lines. The result is the same as row by row.
constexpr int kStrip = 16;

void TurnClockwise(const Bitmap& source, uint8_t* const* rows) {
  const int w = source.Width();
  const int h = source.Height();
  for (int y0 = 0; y0 < h; y0 += kStrip) {
    const int n = std::min(kStrip, h - y0);
    // Walking the strip bottom row first writes each run left to right.
    const uint8_t* src[kStrip];
    for (int k = 0; k < n; ++k) src[k] = source.ScanLine(y0 + n - 1 - k);
    const size_t column = static_cast<size_t>(h - y0 - n) * 3;
    for (int x = 0; x < w; ++x) {
      uint8_t* d = rows[x] + column;
      const size_t sx = static_cast<size_t>(x) * 3;
      for (int k = 0; k < n; ++k, d += 3) std::memcpy(d, src[k] + sx, 3);
    }
  }
}
}  // namespace

void TurnClockwiseInto(const Bitmap& source, Bitmap& destination) {
  std::vector<uint8_t*> rows(static_cast<size_t>(source.Width()));
  for (int i = 0; i < source.Width(); ++i) rows[static_cast<size_t>(i)] = destination.ScanLine(i);
  TurnClockwise(source, rows.data());
}

}  // namespace mivrel
