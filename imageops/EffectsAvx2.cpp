// The AVX2 form of the sepia and emboss rows: sixteen 24-bit pixels a step,
// spread into 16-bit lanes by byte shuffles, computed with the same integer
// steps as the portable form and shuffled back. Row ends go through the
// portable form; the rare sepia tones on a half are rounded again from their
// extended-precision sum. Both forms give the same bytes.
#include "imageops/KernelForms.h"

#if MIVREL_HAS_AVX2_FORM

#include <immintrin.h>

#include <cstddef>

#define MIVREL_AVX2 __attribute__((target("avx2")))
#define MIVREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace mivrel {

namespace {

// Pixels per step, and steps per run of the sepia loop.
constexpr int kStep = 16;
constexpr int kRunSteps = 16;

// Shuffle masks: each 128-bit lane handles 8 pixels (24 bytes). A lane's
// first 16 bytes come from one load, its last 16 (bytes 8 to 23) from
// another. -128 puts a zero byte.
constexpr int8_t Z = -128;

// 16-bit lane i = blue | green << 8 of pixel i, from the first load...
alignas(32) constexpr int8_t kBgFromLow[32] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, Z, Z, Z, Z, Z,
                                               0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, Z, Z, Z, Z, Z};
// ...and from the second (lane bytes 16 and up, found 8 bytes lower).
alignas(32) constexpr int8_t kBgFromHigh[32] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 8, 10, 11, 13, 14,
                                                Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 8, 10, 11, 13, 14};
// 16-bit lane i = red of pixel i.
alignas(32) constexpr int8_t kRFromLow[32] = {2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z,
                                              2, Z, 5, Z, 8, Z, 11, Z, 14, Z, Z, Z, Z, Z, Z, Z};
alignas(32) constexpr int8_t kRFromHigh[32] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 9, Z, 12, Z, 15, Z,
                                               Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 9, Z, 12, Z, 15, Z};

// One byte a pixel, lanes [pixels 0-7, ...], to three bytes a pixel: the
// lane's output bytes 0 to 15, and 16 to 23.
alignas(32) constexpr int8_t kTripleFirst[32] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,
                                                 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5};
alignas(32) constexpr int8_t kTripleLast[32] = {5, 5, 6, 6, 6, 7, 7, 7, Z, Z, Z, Z, Z, Z, Z, Z,
                                                5, 5, 6, 6, 6, 7, 7, 7, Z, Z, Z, Z, Z, Z, Z, Z};

// The sepia offsets on those: blue v - 30 and red v + 30, both saturating
// (green v is at most 252).
alignas(32) constexpr int8_t kRedFirst[32] = {0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0,
                                              0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0};
alignas(32) constexpr int8_t kBlueFirst[32] = {30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30,
                                               30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 30};
alignas(32) constexpr int8_t kRedLast[32] = {0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 30, 0, 0, 30, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(32) constexpr int8_t kBlueLast[32] = {0, 0, 30, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 30, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

MIVREL_AVX2_INLINE __m256i Mask(const int8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

MIVREL_AVX2_INLINE __m256i Load2(const uint8_t* low, const uint8_t* high) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// The 16 pixels at p (48 bytes, read exactly): `bg` blue | green << 8 and
// `r` red, lane i pixel i.
struct Planes {
  __m256i bg, r;
};
MIVREL_AVX2_INLINE Planes Spread(const uint8_t* p) {
  const __m256i first = Load2(p, p + 24);
  const __m256i second = Load2(p + 8, p + 32);
  return {_mm256_or_si256(_mm256_shuffle_epi8(first, Mask(kBgFromLow)), _mm256_shuffle_epi8(second, Mask(kBgFromHigh))),
          _mm256_or_si256(_mm256_shuffle_epi8(first, Mask(kRFromLow)), _mm256_shuffle_epi8(second, Mask(kRFromHigh)))};
}

// Writes the 48 bytes at o from lanes' output bytes 0-15 (`first`) and
// 16-23 (`last`, low 8 bytes).
MIVREL_AVX2_INLINE void Store48(uint8_t* o, __m256i first, __m256i last) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 40), _mm256_extracti128_si256(last, 1));
}

MIVREL_AVX2_INLINE __m256i Set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
MIVREL_AVX2_INLINE __m256i SetPair(int a, int b) {
  return _mm256_set1_epi16(static_cast<int16_t>((a & 0xFF) | (b << 8)));
}

// The tone of a pixel whose S / 1000 (S = 289 R + 586 G + 114 B) lies on
// the half k + 1/2. The extended-precision sum misses that by less than
// 1e-16, so comparing it with k + 1/2 (exact in long double) rounds it as
// nearbyintl does under the default rounding mode, halves to even, without
// the library call that saves and restores the floating-point state.
inline uint16_t HalfTone(const uint8_t* in) {
  const int k = (289 * in[2] + 586 * in[1] + 114 * in[0] - 500) / 1000;
  const long double sum = SepiaSumExtended(in[0], in[1], in[2]);
  const long double mid = static_cast<long double>(k) + 0.5L;
  return static_cast<uint16_t>(sum > mid ? k + 1 : sum < mid ? k : k + (k & 1));
}

}  // namespace

MIVREL_AVX2 void SepiaRowAvx2(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  int x = 0;
  while (x + kStep <= width) {
    // A run of steps notes its pixels on a half; they are rounded again
    // after the run, so the steps' loop itself has no branch but its own.
    uint32_t halves[kRunSteps];
    uint32_t any = 0;
    const int start = x;
    int steps = 0;
    for (; steps < kRunSteps && x + kStep <= width; ++steps, x += kStep) {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      const Planes s = Spread(p);
      // low = R + 2 G + 2 B + 500 and eighth = 36 R + 73 G + 14 B + low / 8:
      // the portable form's low and eighth, its 62 folded into low as 8 x 62.
      const __m256i low =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(s.bg, SetPair(2, 2)), s.r), Set16(500));
      const __m256i eighth = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(s.bg, SetPair(14, 73)), _mm256_maddubs_epi16(s.r, SetPair(36, 0))),
          _mm256_srli_epi16(low, 3));
      // The tone eighth div 125 as (eighth * 33555) >> 22, exact for every
      // eighth below 31587 (the largest is 31586).
      const __m256i v = _mm256_srli_epi16(_mm256_mulhi_epu16(eighth, Set16(33555)), 6);
      // On a half where low is a multiple of 8 and eighth of 125: eighth
      // times 30933 (125's inverse modulo 2^16) is then at most 524.
      const __m256i off = _mm256_or_si256(_mm256_subs_epu16(_mm256_mullo_epi16(eighth, Set16(30933)), Set16(524)),
                                          _mm256_and_si256(low, Set16(7)));
      const __m256i half = _mm256_cmpeq_epi16(off, _mm256_setzero_si256());
      const __m256i bytes = _mm256_packus_epi16(v, v);
      const __m256i first = _mm256_shuffle_epi8(bytes, Mask(kTripleFirst));
      const __m256i last = _mm256_shuffle_epi8(bytes, Mask(kTripleLast));
      Store48(out + static_cast<size_t>(x) * 3,
              _mm256_subs_epu8(_mm256_adds_epu8(first, Mask(kRedFirst)), Mask(kBlueFirst)),
              _mm256_subs_epu8(_mm256_adds_epu8(last, Mask(kRedLast)), Mask(kBlueLast)));
      halves[steps] = static_cast<uint32_t>(_mm256_movemask_epi8(half));
      any |= halves[steps];
    }
    if (any == 0) [[likely]]
      continue;
    // Two mask bits a pixel.
    for (int k = 0; k < steps; ++k)
      for (uint32_t m = halves[k]; m != 0; m &= m - 1) {
        const size_t at = static_cast<size_t>(start + k * kStep + __builtin_ctz(m) / 2) * 3;
        m &= m - 1;
        PutSepiaTone(out + at, HalfTone(row + at));
      }
  }
  if (x < width) SepiaRowPortable(row + static_cast<size_t>(x) * 3, below, out + static_cast<size_t>(x) * 3, width - x);
}

MIVREL_AVX2 void EmbossRowAvx2(const uint8_t* row, const uint8_t* below, uint8_t* out, int width) {
  int x = 0;
  // Pixel x takes its neighbour from x + 1: a step needs pixel x + 16 of
  // `below`, and the last column (its own neighbour) is left to the end.
  for (; x + kStep + 1 <= width; x += kStep) {
    const size_t at = static_cast<size_t>(x) * 3;
    const Planes here = Spread(row + at);
    const Planes next = Spread(below + at + 3);
    // Sums of three bytes (at most 765) divided by 3 as (s * 21846) >> 16.
    const __m256i a =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_maddubs_epi16(here.bg, SetPair(1, 1)), here.r), Set16(21846));
    const __m256i b =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_maddubs_epi16(next.bg, SetPair(1, 1)), next.r), Set16(21846));
    // b - a + 128 lies in [-127, 383]; the pack clamps it to a byte.
    const __m256i d = _mm256_add_epi16(_mm256_sub_epi16(b, a), Set16(128));
    const __m256i grey = _mm256_packus_epi16(d, d);
    Store48(out + at, _mm256_shuffle_epi8(grey, Mask(kTripleFirst)), _mm256_shuffle_epi8(grey, Mask(kTripleLast)));
  }
  if (x < width)
    EmbossRowPortable(row + static_cast<size_t>(x) * 3, below + static_cast<size_t>(x) * 3,
                      out + static_cast<size_t>(x) * 3, width - x);
}

}  // namespace mivrel

#endif
