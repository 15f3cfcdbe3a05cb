// The rules of the three colour effects, one 24-bit row at a time, in the
// shape ApplyRowEffect runs them.
#pragma once

#include <cstdint>

namespace mivrel {

// Sepia: v = 0.289 R + 0.586 G + 0.114 B in 80-bit extended precision,
// rounded half to even; blue v-30, green v, red v+30, each clamped.
void SepiaRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
// Negative: every byte complemented. `below` is not used.
void NegativeRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
// Emboss: grey ClampByte(b - a + 128), a and b the channel means (remainder
// dropped) of the pixel and of its neighbour one down and to the right
// (`below` at x+1; x itself in the last column).
void EmbossRow(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);

// The sepia tone v of one pixel computed straight from its definition in
// long double, rounding and clamp included: the reference SepiaRow's integer
// path must agree with for every colour.
uint8_t SepiaToneExtended(uint8_t blue, uint8_t green, uint8_t red);

}  // namespace mivrel
