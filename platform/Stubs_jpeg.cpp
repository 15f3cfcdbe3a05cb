// Placeholder until the JPEG codec lands; replaced by it.
#include "platform/JpegCodec.h"
#include "platform/Errors.h"

namespace mivrel {
Bitmap LoadJpegFitted(const std::string&, const TargetChooser&, PixelFormat) { throw EInvalidGraphic("not yet"); }
Bitmap DecodeJpegFitted(const uint8_t*, size_t, const TargetChooser&, PixelFormat) { throw EInvalidGraphic("not yet"); }
std::vector<uint8_t> EncodeJpeg(const Bitmap&) { return {}; }
}  // namespace mivrel
