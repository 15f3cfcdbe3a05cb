// JPEG files through libjpeg (release-6 interface, libjpeg-turbo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ImageSource.h"

namespace mivrel {

// Reads the header, asks `choose` for the target size, then decodes at full
// size (float IDCT, block smoothing, greyscale quantised to 236 levels with
// Floyd-Steinberg dither) streaming scanlines into the target. Warnings are
// ignored; fatal library errors raise EJPEG. EFOpenError when the file can't
// be opened.
Bitmap LoadJpegFitted(const std::string& path, const TargetChooser& choose,
                      PixelFormat format = PixelFormat::Bgrx32);
Bitmap DecodeJpegFitted(const uint8_t* data, size_t size, const TargetChooser& choose,
                        PixelFormat format = PixelFormat::Bgrx32);

// Baseline JPEG at quality 90 (float DCT, library defaults for RGB input),
// built in memory. Fatal library errors raise EJPEG.
std::vector<uint8_t> EncodeJpeg(const Bitmap& picture);

}  // namespace mivrel
