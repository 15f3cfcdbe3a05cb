#include "imageops/Rotate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageops/KernelForms.h"

namespace mivrel {

namespace {
// Source rows handled together: each destination row then receives a run of
// kStrip pixels instead of one, so the column-wise writes stay in few cache
// lines. The result is the same as row by row.
constexpr int kStrip = 32;

// One pixel moved as four bytes: one load and one store instead of a two-
// and a one-byte move each. The fourth byte read is the next pixel's (or the
// row's padding); the one written is overwritten by the next pixel of the
// run. The last pixel of a row (whose fourth byte may lie past the picture)
// and of a run (whose fourth byte is the neighbouring run's) move as three.
inline void MovePixel4(uint8_t* d, const uint8_t* s) {
  uint32_t p;
  std::memcpy(&p, s, 4);
  std::memcpy(d, &p, 4);
}

// One strip of n source rows, the bottom one first in `src`, into the
// destination rows from `column` on. Walking the strip bottom row first
// writes each run left to right. `n` is a constant for whole strips, so
// that the runs' loops unroll.
[[gnu::always_inline]] inline void TurnStrip(const uint8_t* const* src, int n, int w, uint8_t* const* rows,
                                             size_t column) {
  const int last = w - 1;
  for (int x = 0; x < last; ++x) {
    uint8_t* d = rows[x] + column;
    const size_t sx = static_cast<size_t>(x) * 3;
    for (int k = 0; k + 1 < n; ++k) MovePixel4(d + 3 * k, src[k] + sx);
    std::memcpy(d + 3 * (n - 1), src[n - 1] + sx, 3);
  }
  uint8_t* d = rows[last] + column;
  for (int k = 0; k < n; ++k) std::memcpy(d + 3 * k, src[k] + static_cast<size_t>(last) * 3, 3);
}

}  // namespace

void TurnRectPortable(const Bitmap& source, uint8_t* const* rows, int x0, int x1, int y0, int y1) {
  const int w = x1 - x0;
  const int h = source.Height();
  if (w <= 0) return;
  const size_t sx = static_cast<size_t>(x0) * 3;
  for (int top = y0; top < y1; top += kStrip) {
    const int n = std::min(kStrip, y1 - top);
    const uint8_t* src[kStrip];
    for (int k = 0; k < n; ++k) src[k] = source.ScanLine(top + n - 1 - k) + sx;
    const size_t column = static_cast<size_t>(h - top - n) * 3;
    if (n == kStrip) {
      TurnStrip(src, kStrip, w, rows + x0, column);
    } else {
      TurnStrip(src, n, w, rows + x0, column);
    }
  }
}

void TurnPortable(const Bitmap& source, uint8_t* const* rows) {
  TurnRectPortable(source, rows, 0, source.Width(), 0, source.Height());
}

void TurnClockwiseInto(const Bitmap& source, Bitmap& destination) {
  std::vector<uint8_t*> rows(static_cast<size_t>(source.Width()));
  for (int i = 0; i < source.Width(); ++i) rows[static_cast<size_t>(i)] = destination.ScanLine(i);
  ChosenKernels().turn(source, rows.data());
}

}  // namespace mivrel
