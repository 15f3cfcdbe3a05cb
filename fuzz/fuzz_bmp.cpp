// libFuzzer target for the BMP reader: any bytes must give a picture or one
// of the program's own errors, never a crash, a hang or an unbounded
// allocation. The target is capped so that memory follows the cap.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "image/ImageErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto choose = [](int w, int h) { return mivrel::PictureSize{std::min(w, 64), std::min(h, 64)}; };
  try {
    for (auto format : {mivrel::PixelFormat::Bgrx32, mivrel::PixelFormat::Bgr24}) {
      mivrel::Bitmap b = mivrel::DecodeBmpFitted(data, size, choose, format);
      if (b.Width() > 64 || b.Height() > 64) __builtin_trap();
      // Touch every pixel so a bad write shows up under the sanitizers.
      volatile uint32_t sum = 0;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) sum = sum + b.PixelRgb(x, y);
    }
  } catch (const mivrel::EInvalidGraphic&) {
  } catch (const mivrel::EOutOfMemory&) {
  }
  return 0;
}
