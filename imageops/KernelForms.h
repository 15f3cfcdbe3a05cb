// The machine forms of the sepia, emboss and turn kernels: the portable one,
// plain C++ for any machine, and one written for AVX2 with the same bytes
// out. The program takes the AVX2 form where the machine has it, chosen once;
// tests and the bench run each form by name.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/Bitmap.h"
#include "imageops/EffectBass.h"

namespace mivrel {

// Turns `source` clockwise into the destination rows `rows` (row x of the
// destination at rows[x]), as TurnClockwiseInto says.
using TurnFn = void (*)(const Bitmap& source, uint8_t* const* rows);

struct KernelForm {
  const char* name;
  EffectRowFn sepia;
  EffectRowFn emboss;
  TurnFn turn;
};

const KernelForm& PortableKernels();
// Null when the machine, or the build, has no AVX2.
const KernelForm* Avx2Kernels();
// The AVX2 form where there is one, else the portable form.
const KernelForm& ChosenKernels();

static_assert(sizeof(long double) > sizeof(double), "the sepia tone needs 80-bit extended precision");

// The sepia tone's sum 0.289 R + 0.586 G + 0.114 B in extended precision.
// The weights are long double literals: 0.289L is not the same number as
// the double 0.289 widened, and a tone on a half can round either way. Red
// plus green first, then blue: the order fixes the roundings.
inline long double SepiaSumExtended(uint8_t blue, uint8_t green, uint8_t red) {
  long double v = 0.289L * red + 0.586L * green;
  return v + 0.114L * blue;
}

// The sepia pixel of tone v: blue v - 30, green v, red v + 30, clamped.
inline void PutSepiaTone(uint8_t* o, uint16_t v) {
  o[0] = static_cast<uint8_t>(std::max<uint16_t>(v, 30) - 30);
  o[1] = static_cast<uint8_t>(v);  // v <= 252: green needs no clamp
  o[2] = static_cast<uint8_t>(std::min<uint16_t>(v + 30, 255));
}

// The portable form. The AVX2 form hands it its row ends, and the columns
// and rows its 8 by 8 blocks leave over.
void SepiaRowPortable(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
void EmbossRowPortable(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
// The turn of source columns [x0, x1) of rows [y0, y1) only.
void TurnRectPortable(const Bitmap& source, uint8_t* const* rows, int x0, int x1, int y0, int y1);
void TurnPortable(const Bitmap& source, uint8_t* const* rows);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIVREL_HAS_AVX2_FORM 1
void SepiaRowAvx2(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
void EmbossRowAvx2(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);
void TurnAvx2(const Bitmap& source, uint8_t* const* rows);
#endif

}  // namespace mivrel
