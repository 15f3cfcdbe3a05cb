// What the colour effects share: their two working bitmaps, the byte clamp
// and the guarded row loop that puts the result (or, on a failure, the
// 24-bit copy) into the picture control.
#pragma once

#include <cstdint>

#include "image/Bitmap.h"
#include "components/Components.h"

namespace mivrel {

// The source to 24 bits per pixel, then the destination to 24 bits, then the
// destination's width to the source's width and its height to the source's
// height (a fresh zeroed picture). Throws EOutOfMemory when it can't be had.
void PrepareEffectBitmaps(Bitmap& source, Bitmap& destination);

// 255 for 255 or more, 0 for 0 or less, the value itself between.
constexpr uint8_t ClampByte(int32_t value) {
  return value >= 255 ? uint8_t{255} : value <= 0 ? uint8_t{0} : static_cast<uint8_t>(value);
}

// One effect on one row of 24-bit pixels: `row` is source row y, `below` the
// neighbour row (row y+1, or row y itself on the last row), `out`
// destination row y; all `width` pixels wide.
using EffectRowFn = void (*)(const uint8_t* row, const uint8_t* below, uint8_t* out, int width);

// Copies `image`'s picture into a 24-bit source, prepares the destination and
// runs `effect` over every row through row addresses, then hands the
// destination to `image`. An exception inside the row loop or the hand-over
// hands the 24-bit source copy over instead and is dropped; false then.
// Failures while the bitmaps are made propagate, `image` untouched.
bool ApplyRowEffect(TImage& image, EffectRowFn effect);

}  // namespace mivrel
