// Windows BMP files: the reader (core and information headers, 1 to 32 bits
// per pixel, bit fields, RLE4 and RLE8) and the 24-bit writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteSource.h"
#include "image/Bitmap.h"
#include "image/ImageSource.h"
#include "image/ImageErrors.h"

namespace mivrel {

// Decodes the picture `source` holds into a target of the size `choose`
// returns, in `format`, reading only what it needs, by position. An empty
// source is a 0 by 0 picture (`choose` is called with 0, 0 and an empty
// bitmap returned). Throws EInvalidGraphic for anything that is not a BMP
// file this reader takes, EInOutError when the source fails or holds fewer
// bytes than it said, EOutOfMemory when the target can't be allocated,
// EDecodeCancelled when options.cancel was raised (polled per row). The
// reader is single-threaded.
Bitmap LoadBmpFitted(const IByteSource& source, const TargetChooser& choose, PixelFormat format = PixelFormat::Bgrx32,
                     const DecodeOptions& options = {});
// The same for a picture already in memory.
Bitmap DecodeBmpFitted(const uint8_t* data, size_t size, const TargetChooser& choose,
                       PixelFormat format = PixelFormat::Bgrx32, const DecodeOptions& options = {});

// The 24-bit file: 14 + 40 byte headers, resolution 0, rows bottom-up, padded.
std::vector<uint8_t> EncodeBmp24(const Bitmap& picture);

}  // namespace mivrel
