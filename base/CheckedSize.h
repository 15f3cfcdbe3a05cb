// All size arithmetic on untrusted dimensions goes through these helpers, so
// an overflow is a refused picture and never a short allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mivrel {

inline std::optional<size_t> CheckedMul(size_t a, size_t b) {
  size_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

inline std::optional<size_t> CheckedAdd(size_t a, size_t b) {
  size_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Bytes in one row of `width` pixels at `bitsPerPixel`, padded to a multiple
// of 4 bytes (the DIB row rule).
inline std::optional<size_t> PaddedRowBytes(size_t width, size_t bitsPerPixel) {
  auto bits = CheckedMul(width, bitsPerPixel);
  if (!bits) return std::nullopt;
  auto padded = CheckedAdd(*bits, 31);
  if (!padded) return std::nullopt;
  return (*padded / 32) * 4;
}

}  // namespace mivrel
