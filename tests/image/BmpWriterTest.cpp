// The 24-bit BMP writer: exact bytes, sizes, and reading back what it wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/bmp/BmpCodec.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

void SetPixel(Bitmap& b, int x, int y, uint32_t rgb) {
  uint8_t* p = b.ScanLine(y) + static_cast<size_t>(x) * b.BytesPerPixel();
  p[0] = rgb & 0xFF;
  p[1] = (rgb >> 8) & 0xFF;
  p[2] = (rgb >> 16) & 0xFF;
}

uint32_t Le32(const Bytes& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

uint32_t Pattern(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  h ^= h >> 15;
  return (h * 2246822519u) & 0xFFFFFF;
}

Bitmap Patterned(int w, int h, PixelFormat format) {
  Bitmap b(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixel(b, x, y, Pattern(x, y));
  return b;
}

TEST(BmpWriter, FivePixelRowsTakeSixteenBytesExactly) {
  const uint32_t top[5] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F};
  const uint32_t bottom[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456};
  const Bytes want = {
      'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                    // file header
      40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,      // size, width, height, planes, bits, compression
      32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // image size, resolution, colours
      0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12, 0,  // bottom row
      3, 2, 1, 6, 5, 4, 9, 8, 7, 0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0,            // top row
  };
  for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
    Bitmap b(5, 2, format);
    // Junk in the bitmap's own padding and unused bytes must not reach the file.
    std::fill(b.Bits(), b.Bits() + b.SizeBytes(), 0xAA);
    for (int x = 0; x < 5; ++x) {
      SetPixel(b, x, 0, top[x]);
      SetPixel(b, x, 1, bottom[x]);
    }
    EXPECT_EQ(EncodeBmp24(b), want) << static_cast<int>(format);
  }
}

TEST(BmpWriter, SlideOf800By533Is1279254Bytes) {
  const Bytes f = EncodeBmp24(Bitmap(800, 533, PixelFormat::Bgr24));
  EXPECT_EQ(f.size(), 1279254u);
  EXPECT_EQ(Le32(f, 2), 1279254u);
  EXPECT_EQ(Le32(f, 34), 2400u * 533);
  EXPECT_EQ(Le32(f, 18), 800u);
  EXPECT_EQ(Le32(f, 22), 533u);
}

TEST(BmpWriter, SameBytesAsIndependentBuilder) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{6, 5}, std::pair{13, 4}}) {
    EXPECT_EQ(EncodeBmp24(Patterned(w, h, PixelFormat::Bgrx32)), test::MakeBmp24(w, h, Pattern))
        << w << " x " << h;
  }
}

TEST(BmpWriter, ReaderGivesBackWhatWasWritten) {
  for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{5, 7}, std::pair{7, 5}, std::pair{64, 3}}) {
      const Bitmap src = Patterned(w, h, format);
      const Bytes f = EncodeBmp24(src);
      const Bitmap back = DecodeBmpFitted(f.data(), f.size(), FullSize, format);
      ASSERT_EQ(back.Width(), w);
      ASSERT_EQ(back.Height(), h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(back.PixelRgb(x, y), src.PixelRgb(x, y)) << x << "," << y;
    }
  }
}

TEST(BmpWriter, EmptyPictureIsHeadersOnlyAndReadsBackEmpty) {
  const Bytes f = EncodeBmp24(Bitmap());
  ASSERT_EQ(f.size(), 54u);
  EXPECT_EQ(Le32(f, 2), 54u);
  EXPECT_EQ(Le32(f, 34), 0u);
  EXPECT_TRUE(DecodeBmpFitted(f.data(), f.size(), FullSize).Empty());
}

}  // namespace
}  // namespace mivrel
