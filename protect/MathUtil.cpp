#include "protect/MathUtil.h"

namespace mivrel {

int32_t Gcd(int32_t a, int32_t b) {
  // Worked in 64 bits: INT32_MIN mod -1 would trap in 32.
  int64_t r = a > b ? a : b;
  int64_t c = a > b ? b : a;
  while (c != 0) {
    const int64_t next = r % c;
    r = c;
    c = next;
  }
  return static_cast<int32_t>(r);
}

int32_t Lcm(int32_t a, int32_t b) {
  const int64_t g = Gcd(a, b);
  if (g == 0) return 0;
  // The product may leave 32 bits; it is wrapped as 32-bit arithmetic would,
  // without the undefined overflow.
  const uint64_t product = static_cast<uint64_t>(a / g) * static_cast<uint64_t>(g) * static_cast<uint64_t>(b / g);
  return static_cast<int32_t>(static_cast<uint32_t>(product));
}

}  // namespace mivrel
