// libFuzzer target for the JPEG reader: any bytes must end in a picture or
// an EInvalidGraphic (EJPEG among them), never a crash or a leak; and the
// decode in stripes on several threads (cut at restart markers, or where the
// parse finds the rows, or, progressive, recoded from our own decode of the
// scans) must give the very picture of the decode on one: at full size,
// every pixel, so a wrong stripe anywhere shows, and fitted into a small
// target, as the slide loader mostly decodes. The thread counts are given,
// so no size threshold keeps a small input off the roads: a colour or CMYK
// file of two MCU rows and more with a complete script takes the
// progressive one.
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

enum class Target { FullSize, Small };

std::optional<Bitmap> Decode(const uint8_t* data, size_t size, int threads, Target target) {
  // Large sources decode slowly whatever the target, so they are refused as
  // the slide loader's chooser may refuse a picture.
  // Every pixel is compared up to 4 M pixels; beyond, only the fitted
  // picture, so that a header's claim alone does not slow every run.
  auto choose = [target](int w, int h) -> PictureSize {
    const int64_t area = static_cast<int64_t>(w) * h;
    if (area > int64_t{4096} * 4096) throw EInvalidGraphic("too large to fuzz");
    if (target == Target::FullSize) {
      if (area > int64_t{2048} * 2048) throw EInvalidGraphic("compared fitted only");
      return {w, h};
    }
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

bool Same(const std::optional<Bitmap>& a, const std::optional<Bitmap>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->Width() != b->Width() || a->Height() != b->Height()) return false;
  for (int y = 0; y < a->Height(); ++y)
    if (std::memcmp(a->ScanLine(y), b->ScanLine(y), static_cast<size_t>(a->Width()) * 3) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const Target target : {Target::FullSize, Target::Small}) {
    const std::optional<Bitmap> one = Decode(data, size, 1, target);
    // Two chunkings of the scan for files without restart markers.
    for (const int threads : {3, 6})
      if (!Same(one, Decode(data, size, threads, target))) std::abort();
  }
  return 0;
}
