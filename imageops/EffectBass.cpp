#include "imageops/EffectBass.h"

#include <utility>

namespace mivrel {

void PrepareEffectBitmaps(Bitmap& source, Bitmap& destination) {
  if (source.Format() != PixelFormat::Bgr24) source = source.ConvertedTo24();
  destination = Bitmap(source.Width(), source.Height(), PixelFormat::Bgr24);
}

bool ApplyRowEffect(TImage& image, EffectRowFn effect) {
  // Converting straight from the shown picture makes the 24-bit copy in one
  // pass; the shown picture itself is only read.
  Bitmap source = image.Picture().ConvertedTo24();
  Bitmap destination;
  PrepareEffectBitmaps(source, destination);
  try {
    const int width = source.Width();
    const int height = source.Height();
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = source.ScanLine(y);
      const uint8_t* below = y + 1 < height ? source.ScanLine(y + 1) : row;
      effect(row, below, destination.ScanLine(y), width);
    }
    image.SetPicture(std::move(destination));
    return true;
  } catch (...) {
    // The user keeps an unaltered picture and no message: the effect is a
    // one-shot nicety, not worth an error box.
    image.SetPicture(std::move(source));
    return false;
  }
}

}  // namespace mivrel
