// libFuzzer target for the JPEG reader: any bytes must end in a picture or
// an EInvalidGraphic (EJPEG among them), never a crash or a leak.
#include <cstddef>
#include <cstdint>

#include "platform/Errors.h"
#include "platform/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivrel;
  // Large sources decode slowly whatever the target, so they are refused as
  // the slide loader's chooser may refuse a picture; the target stays small.
  auto choose = [](int w, int h) -> PictureSize {
    if (static_cast<int64_t>(w) * h > int64_t{4096} * 4096) throw EInvalidGraphic("too large to fuzz");
    return {w < 64 ? w : 64, h < 64 ? h : 64};
  };
  try {
    Bitmap b = DecodeJpegFitted(data, size, choose);
    (void)b;
  } catch (const EInvalidGraphic&) {
  } catch (const EOutOfMemory&) {
  }
  return 0;
}
