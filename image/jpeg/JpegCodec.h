// JPEG files through libjpeg (release-6 interface, libjpeg-turbo).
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

// Reads the header, asks `choose` for the target size, then decodes at full
// size (float IDCT, block smoothing, greyscale quantised to 236 levels with
// Floyd-Steinberg dither) streaming scanlines into the target. Warnings are
// ignored; fatal library errors raise EJPEG. The source is read from its
// start; a read failure counts as the end of the file (a file cut short
// decodes as far as it goes).
//
// Hostile files are refused with EJPEG, after `choose` has seen the size:
// more than 268 M pixels (JERR_IMAGE_TOO_BIG), more than 500 scans
// (JERR_BAD_SCAN_SCRIPT), or more library memory than 384 MiB
// (JERR_NO_BACKING_STORE; only multi-scan files come near it).
//
// A single-scan sequential colour file with restart markers is decoded in
// stripes on several threads (options.threads) when it can be cut at rows
// of MCUs; the picture is the same, bit for bit. Raising options.cancel
// ends the decode with EDecodeCancelled.
Bitmap LoadJpegFitted(const IByteSource& source, const TargetChooser& choose, PixelFormat format = PixelFormat::Bgrx32,
                      const DecodeOptions& options = {});
// The same for a picture already in memory.
Bitmap DecodeJpegFitted(const uint8_t* data, size_t size, const TargetChooser& choose,
                        PixelFormat format = PixelFormat::Bgrx32, const DecodeOptions& options = {});

// Baseline JPEG at quality 90 (float DCT, library defaults for RGB input),
// built in memory. Fatal library errors raise EJPEG.
std::vector<uint8_t> EncodeJpeg(const Bitmap& picture);

}  // namespace mivrel
