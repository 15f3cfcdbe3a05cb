// Placeholder until the BMP codec lands; replaced by it.
#include "platform/BmpCodec.h"
#include "platform/Errors.h"

namespace mivrel {
Bitmap LoadBmpFitted(const std::string&, const TargetChooser&, PixelFormat) { throw EInvalidGraphic("not yet"); }
Bitmap DecodeBmpFitted(const uint8_t*, size_t, const TargetChooser&, PixelFormat) { throw EInvalidGraphic("not yet"); }
std::vector<uint8_t> EncodeBmp24(const Bitmap&) { return {}; }
}  // namespace mivrel
