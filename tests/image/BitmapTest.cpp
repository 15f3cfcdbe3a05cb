#include <gtest/gtest.h>

#include "image/Bitmap.h"
#include "base/Errors.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

uint32_t Colour(int x, int y) { return static_cast<uint32_t>((x * 37 + y * 101) * 0x010203) & 0xFFFFFF; }

void Fill(Bitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = b.ScanLine(y) + x * b.BytesPerPixel();
      const uint32_t c = Colour(x, y);
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
}

TEST(Bitmap, ConversionsKeepEveryPixelAndLeavePaddingAlone) {
  for (int w = 1; w <= 9; ++w) {
    Bitmap b32(w, 3, PixelFormat::Bgrx32);
    Fill(b32);
    const Bitmap b24 = b32.ConvertedTo24();
    ASSERT_EQ(b24.Stride(), static_cast<size_t>((w * 3 + 3) / 4 * 4));
    const Bitmap back = b24.ConvertedTo(PixelFormat::Bgrx32);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(b24.PixelRgb(x, y), Colour(x, y)) << w << " " << x << "," << y;
        ASSERT_EQ(back.PixelRgb(x, y), Colour(x, y));
      }
      for (size_t k = static_cast<size_t>(w) * 3; k < b24.Stride(); ++k) ASSERT_EQ(b24.ScanLine(y)[k], 0) << w;
    }
  }
}

TEST(Bitmap, CopyRectClipsAgainstBothBitmaps) {
  Bitmap src(4, 4, PixelFormat::Bgr24);
  Fill(src);
  Bitmap dst(3, 3, PixelFormat::Bgrx32);
  dst.CopyRect(1, -1, src, 0, 0, 10, 10);
  EXPECT_EQ(dst.PixelRgb(0, 0), 0u);
  EXPECT_EQ(dst.PixelRgb(1, 0), Colour(0, 1));
  EXPECT_EQ(dst.PixelRgb(2, 2), Colour(1, 3));
}

// A surface with alpha takes the fourth byte as opacity: a new 32-bit
// bitmap is opaque black, and so is every pixel a copy or conversion writes.
TEST(Bitmap, ThirtyTwoBitPixelsAreOpaqueWhereverTheyAreMade) {
  Bitmap fresh(7, 3, PixelFormat::Bgrx32);
  EXPECT_EQ(test::NotOpaque(fresh), "");
  EXPECT_EQ(fresh.PixelRgb(6, 2), 0u);
  Bitmap b24(5, 4, PixelFormat::Bgr24);
  Fill(b24);
  EXPECT_EQ(test::NotOpaque(b24.ConvertedTo(PixelFormat::Bgrx32)), "");
  Bitmap into(6, 6, PixelFormat::Bgrx32);
  into.CopyRect(1, 1, b24, 0, 0, 5, 4);
  EXPECT_EQ(test::NotOpaque(into), "");
  EXPECT_EQ(test::NotOpaque(into.Clone()), "");
}

TEST(Bitmap, MovingHandsOverThePixelsAndSizesAreChecked) {
  Bitmap a(5, 5, PixelFormat::Bgr24);
  const uint8_t* pixels = a.Bits();
  Bitmap b = std::move(a);
  EXPECT_EQ(b.Bits(), pixels);
  EXPECT_TRUE(a.Empty());
  EXPECT_THROW(Bitmap(1 << 30, 1 << 30, PixelFormat::Bgrx32), EOutOfMemory);
  EXPECT_THROW(Bitmap(-1, 1, PixelFormat::Bgr24), EOutOfMemory);
  EXPECT_TRUE(Bitmap(0, 7, PixelFormat::Bgr24).Empty());
}

}  // namespace
}  // namespace mivrel
