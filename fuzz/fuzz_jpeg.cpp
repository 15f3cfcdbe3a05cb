// libFuzzer target for the JPEG reader: any bytes must end in a picture or
// an EInvalidGraphic (EJPEG among them), never a crash or a leak; and the
// decode in stripes on several threads (cut at restart markers, or where the
// parse finds the rows) must give the very picture of the decode on one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/Errors.h"
#include "image/jpeg/JpegCodec.h"
#include "image/ImageErrors.h"

namespace {

using namespace mivrel;

std::optional<Bitmap> Decode(const uint8_t* data, size_t size, int threads) {
  // Large sources decode slowly whatever the target, so they are refused as
  // the slide loader's chooser may refuse a picture; the target stays small.
  auto choose = [](int w, int h) -> PictureSize {
    if (static_cast<int64_t>(w) * h > int64_t{4096} * 4096) throw EInvalidGraphic("too large to fuzz");
    return {w < 64 ? w : 64, h < 64 ? h : 64};
  };
  DecodeOptions options;
  options.threads = threads;
  try {
    return DecodeJpegFitted(data, size, choose, PixelFormat::Bgr24, options);
  } catch (const EInvalidGraphic&) {
  } catch (const EOutOfMemory&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Bitmap> one = Decode(data, size, 1);
  // Two chunkings of the scan for files without restart markers.
  for (const int threads : {3, 6}) {
    const std::optional<Bitmap> many = Decode(data, size, threads);
    if (one.has_value() != many.has_value()) std::abort();
    if (!one) continue;
    if (one->Width() != many->Width() || one->Height() != many->Height()) std::abort();
    for (int y = 0; y < one->Height(); ++y)
      if (std::memcmp(one->ScanLine(y), many->ScanLine(y), static_cast<size_t>(one->Width()) * 3) != 0) std::abort();
  }
  return 0;
}
