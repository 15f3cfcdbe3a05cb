// The quarter turn clockwise of a 24-bit picture.
#pragma once

#include "image/Bitmap.h"

namespace mivrel {

// Source pixel (x, y) of a W by H 24-bit picture goes to row x, column
// H-1-y of `destination`, a 24-bit picture H wide and W high.
void TurnClockwiseInto(const Bitmap& source, Bitmap& destination);

}  // namespace mivrel
