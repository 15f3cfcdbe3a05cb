// The AVX2 form of the quarter turn: blocks of 8 by 8 pixels, each source
// row's 8 pixels widened to 32 bits, the block transposed in registers and
// narrowed back, so every load and store moves 24 bytes. The columns and
// rows left over at the right and the bottom go through the portable turn.
#include "imageops/KernelForms.h"

#if MIVREL_HAS_AVX2_FORM

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#define MIVREL_AVX2 __attribute__((target("avx2")))
#define MIVREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace mivrel {

namespace {

constexpr int8_t Z = -128;

// 8 pixels of 24 bits, the lanes loaded from bytes 0-15 and 8-23, to one
// 32-bit lane each (the fourth byte zero).
alignas(32) constexpr int8_t kWiden[32] = {0, 1, 2, Z, 3, 4, 5, Z, 6,  7,  8,  Z, 9,  10, 11, Z,
                                           4, 5, 6, Z, 7, 8, 9, Z, 10, 11, 12, Z, 13, 14, 15, Z};
// Each lane's 4 pixels back to 12 bytes at its start.
alignas(32) constexpr int8_t kNarrow[32] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z};

// Source columns turned together: the destination rows they become are
// written left to right, whole cache lines at a time, while the source is
// read down a band 192 bytes wide whose edge lines the next band reuses.
constexpr int kTile = 64;

MIVREL_AVX2_INLINE __m256i Mask(const int8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

MIVREL_AVX2_INLINE __m256i Widen(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), Mask(kWiden));
}

MIVREL_AVX2_INLINE void Narrow(uint8_t* d, __m256i v) {
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, Mask(kNarrow)), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(packed, 1));
}

// Pixels x to x+7 of the 8 source rows src[0..7] (the bottom one first) to
// bytes `column` on of destination rows x to x+7.
MIVREL_AVX2_INLINE void Block(const uint8_t* const* src, size_t sx, uint8_t* const* rows, size_t column) {
  const __m256i r0 = Widen(src[0] + sx), r1 = Widen(src[1] + sx), r2 = Widen(src[2] + sx), r3 = Widen(src[3] + sx);
  const __m256i r4 = Widen(src[4] + sx), r5 = Widen(src[5] + sx), r6 = Widen(src[6] + sx), r7 = Widen(src[7] + sx);
  // Lane-wise 4 by 4 transposes of the two halves...
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
  const __m256i t4 = _mm256_unpacklo_epi32(r4, r5), t5 = _mm256_unpackhi_epi32(r4, r5);
  const __m256i t6 = _mm256_unpacklo_epi32(r6, r7), t7 = _mm256_unpackhi_epi32(r6, r7);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  // ...then the lanes exchanged: u0..u3 hold source rows 0-3, u4..u7 rows
  // 4-7, of columns 0-3 in their low lane and 4-7 in their high lane.
  Narrow(rows[0] + column, _mm256_permute2x128_si256(u0, u4, 0x20));
  Narrow(rows[1] + column, _mm256_permute2x128_si256(u1, u5, 0x20));
  Narrow(rows[2] + column, _mm256_permute2x128_si256(u2, u6, 0x20));
  Narrow(rows[3] + column, _mm256_permute2x128_si256(u3, u7, 0x20));
  Narrow(rows[4] + column, _mm256_permute2x128_si256(u0, u4, 0x31));
  Narrow(rows[5] + column, _mm256_permute2x128_si256(u1, u5, 0x31));
  Narrow(rows[6] + column, _mm256_permute2x128_si256(u2, u6, 0x31));
  Narrow(rows[7] + column, _mm256_permute2x128_si256(u3, u7, 0x31));
}

}  // namespace

MIVREL_AVX2 void TurnAvx2(const Bitmap& source, uint8_t* const* rows) {
  const int w = source.Width();
  const int h = source.Height();
  const int w8 = w & ~7;
  const int h8 = h & ~7;
  const size_t stride = source.Stride();
  for (int x0 = 0; x0 < w8; x0 += kTile) {
    const int x1 = std::min(w8, x0 + kTile);
    // The bottom block first, and its bottom row first: each destination
    // row is then written left to right.
    for (int top = h8 - 8; top >= 0; top -= 8) {
      const uint8_t* src[8];
      src[0] = source.ScanLine(top + 7);
      for (int k = 1; k < 8; ++k) src[k] = src[k - 1] - stride;
      const size_t column = static_cast<size_t>(h - top - 8) * 3;
      for (int x = x0; x < x1; x += 8) Block(src, static_cast<size_t>(x) * 3, rows + x, column);
    }
  }
  TurnRectPortable(source, rows, w8, w, 0, h8);
  TurnRectPortable(source, rows, 0, w, h8, h);
}

}  // namespace mivrel

#endif
