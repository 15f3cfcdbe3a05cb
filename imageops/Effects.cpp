#include "imageops/Effects.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "imageops/EffectBass.h"
#include "imageops/KernelForms.h"
#include "imageops/Lanes.h"

namespace mivrel {

uint8_t SepiaToneExtended(uint8_t blue, uint8_t green, uint8_t red) {
  // nearbyintl under the default rounding mode: halves go to the even neighbour.
  return ClampByte(static_cast<int32_t>(std::nearbyintl(SepiaSumExtended(blue, green, red))));
}

namespace {
// Pixels per stretch of the sepia loop: each stretch runs branch-free over
// its pixels, then the few tones that lie on a half are mended.
constexpr int kSepiaStretch = 64;

// The tone (S + 500) div 1000 of a pixel, S = 289 R + 586 G + 114 B, and
// `half` 1 where S / 1000 lies on a half. S + 500 = 8 (36 R + 73 G + 14 B +
// 62) + (R + 2 G + 2 B + 4): its eighth and the remainder both fit 16 bits,
// so the vector lanes stay narrow.
[[gnu::always_inline]] inline uint16_t SepiaTone(uint16_t b, uint16_t g, uint16_t r, uint16_t& half) {
  const uint16_t low = static_cast<uint16_t>(r + 2 * g + 2 * b + 4);
  const uint16_t eighth = static_cast<uint16_t>(36 * r + 73 * g + 14 * b + 62 + (low >> 3));
  const uint16_t v = static_cast<uint16_t>(eighth / 125);
  half = static_cast<uint16_t>((eighth == static_cast<uint16_t>(v * 125)) & ((low & 7) == 0));
  return v;
}

// The extended-precision sum misses S / 1000 by less than 1e-16, so unless
// S / 1000 lies on a half, rounding in integers gives the same byte. Only
// the halves (about one colour in a thousand) take the long double path,
// where the error decides the side: the stretch runs branch-free, noting
// its halves, and only those are then mended, eight flags at a time. `n`
// is a constant for whole stretches, so that their loop has no remainder.
[[gnu::always_inline]] inline void SepiaStretch(const uint8_t* __restrict in, uint8_t* __restrict o, int n) {
  uint8_t halves[kSepiaStretch];
  uint16_t any = 0;
  for (int i = 0; i < n; ++i) {
    uint16_t half;
    const uint16_t v = SepiaTone(in[3 * i], in[3 * i + 1], in[3 * i + 2], half);
    halves[i] = static_cast<uint8_t>(half);
    any |= half;
    PutSepiaTone(o + 3 * i, v);
  }
  if (any == 0) [[likely]]
    return;
  for (int w = 0; w < n; w += 8) {
    uint64_t flags = 0;
    std::memcpy(&flags, halves + w, static_cast<size_t>(std::min(8, n - w)));
    for (; flags != 0; flags &= flags - 1) {
      const int i = w + __builtin_ctzll(flags) / 8;
      PutSepiaTone(o + 3 * i, SepiaToneExtended(in[3 * i], in[3 * i + 1], in[3 * i + 2]));
    }
  }
}
}  // namespace

void SepiaRowPortable(const uint8_t* __restrict row, const uint8_t*, uint8_t* __restrict out, int width) {
  int x = 0;
  for (; x + kSepiaStretch <= width; x += kSepiaStretch)
    SepiaStretch(row + static_cast<size_t>(x) * 3, out + static_cast<size_t>(x) * 3, kSepiaStretch);
  if (x < width) SepiaStretch(row + static_cast<size_t>(x) * 3, out + static_cast<size_t>(x) * 3, width - x);
}

MIVREL_LANES void NegativeRow(const uint8_t* __restrict row, const uint8_t*, uint8_t* __restrict out, int width) {
  const int n = width * 3;
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~row[i]);
}

namespace {
// A pixel's channel mean, remainder dropped.
inline int32_t Mean(const uint8_t* p) { return static_cast<int32_t>((p[0] + p[1] + p[2]) / 3u); }
inline uint8_t EmbossGrey(int32_t a, int32_t b) { return static_cast<uint8_t>(std::clamp(b - a + 128, 0, 255)); }
}  // namespace

void EmbossRowPortable(const uint8_t* __restrict row, const uint8_t* __restrict below, uint8_t* __restrict out,
                       int width) {
  if (width <= 0) return;
  // The neighbour is one column on, except in the last column.
  const int last = width - 1;
  for (int x = 0; x < last; ++x) {
    const uint8_t g = EmbossGrey(Mean(row + 3 * x), Mean(below + 3 * x + 3));
    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
  }
  const uint8_t g = EmbossGrey(Mean(row + 3 * last), Mean(below + 3 * last));
  out[3 * last] = out[3 * last + 1] = out[3 * last + 2] = g;
}

void SepiaRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  ChosenKernels().sepia(row, below, out, width);
}

void EmbossRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  ChosenKernels().emboss(row, below, out, width);
}

}  // namespace mivrel
