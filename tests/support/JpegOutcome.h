// A decode through the JPEG reader as the picture or the error's text, and
// where two outcomes first differ: what the tests of the parallel roads
// compare against the one-thread road.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageErrors.h"
#include "image/jpeg/JpegCodec.h"

namespace mivrel::test {

// The picture, or the error's text.
struct Outcome {
  std::optional<Bitmap> picture;
  std::string error;
};

inline Outcome Decode(const std::vector<uint8_t>& file, int threads, PictureSize size = {0, 0}) {
  DecodeOptions options;
  options.threads = threads;
  auto choose = [&](int w, int h) { return size.width > 0 ? size : PictureSize{w, h}; };
  try {
    return {DecodeJpegFitted(file.data(), file.size(), choose, PixelFormat::Bgr24, options), ""};
  } catch (const EInvalidGraphic& e) {
    return {std::nullopt, std::string("error: ") + e.what()};
  }
}

// "" when equal, else where they first differ.
inline std::string Difference(const Outcome& got, const Outcome& want) {
  if (got.picture.has_value() != want.picture.has_value() || got.error != want.error)
    return "outcome " + got.error + " against " + want.error;
  if (!want.picture) return "";
  const Bitmap& g = *got.picture;
  const Bitmap& w = *want.picture;
  if (g.Width() != w.Width() || g.Height() != w.Height())
    return "size " + std::to_string(g.Width()) + "x" + std::to_string(g.Height());
  for (int y = 0; y < w.Height(); ++y)
    if (std::memcmp(g.ScanLine(y), w.ScanLine(y), static_cast<size_t>(w.Width()) * 3) != 0)
      return "row " + std::to_string(y);
  return "";
}

}  // namespace mivrel::test
