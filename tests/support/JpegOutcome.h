// A decode through the JPEG reader as the picture (or the error's text),
// and where two pictures (or outcomes) first differ: what the tests of the
// parallel roads compare against the one-thread road.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageErrors.h"
#include "image/jpeg/JpegCodec.h"

namespace mivrel::test {

// The whole file through the reader on `threads` threads, at its own size
// or fitted to `size`; throws what the reader throws.
inline Bitmap DecodeOnThreads(const std::vector<uint8_t>& file, int threads, PictureSize size = {0, 0},
                              PixelFormat format = PixelFormat::Bgr24) {
  DecodeOptions options;
  options.threads = threads;
  auto choose = [&](int w, int h) { return size.width > 0 ? size : PictureSize{w, h}; };
  return DecodeJpegFitted(file.data(), file.size(), choose, format, options);
}

// "" when equal, else where they first differ (24-bit rows).
inline std::string PictureDifference(const Bitmap& got, const Bitmap& want) {
  if (got.Width() != want.Width() || got.Height() != want.Height())
    return "size " + std::to_string(got.Width()) + "x" + std::to_string(got.Height());
  for (int y = 0; y < want.Height(); ++y)
    if (std::memcmp(got.ScanLine(y), want.ScanLine(y), static_cast<size_t>(want.Width()) * 3) != 0)
      return "row " + std::to_string(y);
  return "";
}

// The picture, or the error's text.
struct Outcome {
  std::optional<Bitmap> picture;
  std::string error;
};

inline Outcome Decode(const std::vector<uint8_t>& file, int threads, PictureSize size = {0, 0}) {
  try {
    return {DecodeOnThreads(file, threads, size), ""};
  } catch (const EInvalidGraphic& e) {
    return {std::nullopt, std::string("error: ") + e.what()};
  }
}

// "" when equal, else where they first differ.
inline std::string Difference(const Outcome& got, const Outcome& want) {
  if (got.picture.has_value() != want.picture.has_value() || got.error != want.error)
    return "outcome " + got.error + " against " + want.error;
  return want.picture ? PictureDifference(*got.picture, *want.picture) : "";
}

// Decodes `file` on `threads` threads with a cancel flag that the size
// chooser raises, once the header is read: the decode must stop with
// EDecodeCancelled.
inline void ExpectCancelledAfterTheHeader(const std::vector<uint8_t>& file, int threads) {
  std::atomic<bool> cancel{false};
  DecodeOptions options;
  options.threads = threads;
  options.cancel = &cancel;
  auto choose = [&](int w, int h) {
    cancel = true;
    return PictureSize{w, h};
  };
  EXPECT_THROW(DecodeJpegFitted(file.data(), file.size(), choose, PixelFormat::Bgr24, options), EDecodeCancelled);
}

}  // namespace mivrel::test
