// The picture readers over a file, opened as the slide loader opens it: the
// readers themselves read only a byte source.
#pragma once

#include <string>

#include "image/Bitmap.h"
#include "image/ImageSource.h"
#include "image/bmp/BmpCodec.h"
#include "image/jpeg/JpegCodec.h"
#include "io/FileByteSource.h"
#include "io/FileStream.h"

namespace mivrel::test {

inline Bitmap LoadJpegFile(const std::string& path, const TargetChooser& choose,
                           PixelFormat format = PixelFormat::Bgrx32, const DecodeOptions& options = {}) {
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  return LoadJpegFitted(TFileByteSource(in), choose, format, options);
}

inline Bitmap LoadBmpFile(const std::string& path, const TargetChooser& choose,
                          PixelFormat format = PixelFormat::Bgrx32, const DecodeOptions& options = {}) {
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  return LoadBmpFitted(TFileByteSource(in), choose, format, options);
}

}  // namespace mivrel::test
