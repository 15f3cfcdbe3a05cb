// The random order's generator: a 32-bit linear congruential step, and the
// index in 0 .. n-1 a seed stands for. Pure, so that the next random slide
// can be told from a copy of the seed without drawing it.
#pragma once

#include <cstdint>

namespace mivrel {

inline uint32_t NextRandSeed(uint32_t seed) { return seed * 134775813u + 1u; }

// The seed's high part scaled to n; 0 when n is 0 or less.
inline int IndexFromSeed(uint32_t seed, int n) {
  const uint32_t range = n > 0 ? static_cast<uint32_t>(n) : 0u;
  return static_cast<int>((static_cast<uint64_t>(seed) * range) >> 32);
}

}  // namespace mivrel
