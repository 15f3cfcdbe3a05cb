#include "imageops/Effects.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "imageops/EffectBass.h"

namespace mivrel {

static_assert(sizeof(long double) > sizeof(double), "the sepia tone needs 80-bit extended precision");

namespace {
// The weights as extended-precision values: 0.289L is not the same number
// as the double 0.289 widened, and a tone on a half can round either way.
constexpr long double kRedWeight = 0.289L;
constexpr long double kGreenWeight = 0.586L;
constexpr long double kBlueWeight = 0.114L;
}  // namespace

uint8_t SepiaToneExtended(uint8_t blue, uint8_t green, uint8_t red) {
  // Red plus green first, then blue: the order fixes the roundings.
  long double v = kRedWeight * red + kGreenWeight * green;
  v = v + kBlueWeight * blue;
  // nearbyintl under the default rounding mode: halves go to the even neighbour.
  return ClampByte(static_cast<int32_t>(std::nearbyintl(v)));
}

namespace {
// Small tables instead of per-pixel compares and divisions; they are filled
// at compile time.
template <size_t N, class F>
constexpr std::array<uint8_t, N> ByteTable(F f) {
  std::array<uint8_t, N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = f(static_cast<int32_t>(i));
  return t;
}
// Sepia's blue and red bytes from the tone v.
constexpr auto kSepiaBlue = ByteTable<256>([](int32_t v) { return ClampByte(v - 30); });
constexpr auto kSepiaRed = ByteTable<256>([](int32_t v) { return ClampByte(v + 30); });
// Emboss: a channel sum's mean (remainder dropped), and the grey for the
// difference of two means, offset by 255 so that it indexes from 0.
constexpr auto kThird = ByteTable<766>([](int32_t sum) { return static_cast<uint8_t>(sum / 3); });
constexpr auto kEmbossGrey = ByteTable<511>([](int32_t d) { return ClampByte(d - 255 + 128); });
}  // namespace

void SepiaRow(const uint8_t* row, const uint8_t*, uint8_t* out, int width) {
  // Per pixel the exact tone is S / 1000 with S = 289 R + 586 G + 114 B. The
  // extended-precision sum misses it by less than 1e-16, so unless S / 1000
  // lies on a half, rounding S / 1000 in integers gives the same byte. Only
  // the halves (about one colour in a thousand) take the long double path,
  // where the error decides the side.
  for (int x = 0; x < width; ++x, row += 3, out += 3) {
    const uint32_t s = 289u * row[2] + 586u * row[1] + 114u * row[0] + 500u;
    // (S + 500) div 1000 by a reciprocal: the rounded-up 2^32 / 1000 is off
    // by under 0.001 for every S up to 989 x 255, so the quotient is exact.
    uint32_t v = static_cast<uint32_t>((uint64_t{s} * 4294968u) >> 32);
    if (s == v * 1000u) [[unlikely]]
      v = SepiaToneExtended(row[0], row[1], row[2]);
    out[0] = kSepiaBlue[v];
    out[1] = static_cast<uint8_t>(v);  // v <= 252: green needs no clamp
    out[2] = kSepiaRed[v];
  }
}

void NegativeRow(const uint8_t* row, const uint8_t*, uint8_t* out, int width) {
  const int n = width * 3;
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~row[i]);
}

void EmbossRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  if (width <= 0) return;
  auto mean = [](const uint8_t* p) { return static_cast<int32_t>(kThird[p[0] + p[1] + p[2]]); };
  // The neighbour is one column on, except in the last column.
  const int last = width - 1;
  for (int x = 0; x < last; ++x, row += 3, below += 3, out += 3) {
    const uint8_t g = kEmbossGrey[static_cast<size_t>(mean(below + 3) - mean(row) + 255)];
    out[0] = out[1] = out[2] = g;
  }
  const uint8_t g = kEmbossGrey[static_cast<size_t>(mean(below) - mean(row) + 255)];
  out[0] = out[1] = out[2] = g;
}

}  // namespace mivrel
