// Greatest common divisor and least common multiple for the cipher's
// combined key.
#pragma once

#include <cstdint>

namespace mivrel {

// Euclid on the larger and the smaller argument, with the remainder of
// truncating division. Any pair of values is safe, including 0 and INT32_MIN.
int32_t Gcd(int32_t a, int32_t b);
// (a div g) * g * (b div g) for g = Gcd(a, b), wrapped to 32 bits; 0 when g is 0.
int32_t Lcm(int32_t a, int32_t b);

}  // namespace mivrel
