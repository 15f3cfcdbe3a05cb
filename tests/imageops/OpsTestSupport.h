// Pictures and reference rules for the image-operation tests. The rules are
// written here again from their definitions, pixel by pixel and as plainly
// as possible, so the program's fast row loops are checked against them.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/Bitmap.h"
#include "imageops/KernelForms.h"
#include "support/FormFixture.h"

namespace mivrel::test {

struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline Bgr PixelAt(const Bitmap& p, int x, int y) {
  const uint8_t* q = p.ScanLine(y) + static_cast<size_t>(x) * p.BytesPerPixel();
  return {q[0], q[1], q[2]};
}
inline void SetPixel(Bitmap& p, int x, int y, Bgr c) {
  uint8_t* q = p.ScanLine(y) + static_cast<size_t>(x) * p.BytesPerPixel();
  q[0] = c.b;
  q[1] = c.g;
  q[2] = c.r;
}

// A picture of deterministic noise; in 32 bits the unused byte is noise too,
// so a rule that reads it shows up.
inline Bitmap NoisePicture(int w, int h, PixelFormat format, uint32_t seed) {
  Bitmap p(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * p.BytesPerPixel(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      p.ScanLine(y)[i] = static_cast<uint8_t>(seed >> 24);
    }
  return p;
}

// Same size and same blue, green, red of every pixel (formats may differ).
inline ::testing::AssertionResult SamePixels(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x"
                                         << b.Height();
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(PixelAt(a, x, y) == PixelAt(b, x, y)))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
  return ::testing::AssertionSuccess();
}

// The kernels' machine forms this machine runs: the portable one, and the
// AVX2 one where there is.
inline std::vector<const KernelForm*> FormsHere() {
  std::vector<const KernelForm*> forms{&PortableKernels()};
  if (const KernelForm* avx2 = Avx2Kernels()) forms.push_back(avx2);
  return forms;
}

inline int RefClamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// v = 0.289 R + 0.586 G + 0.114 B, red plus green first, in long double;
// rounded half to even.
inline int RefSepiaTone(int r, int g, int b) {
  long double v = 0.289L * r + 0.586L * g;
  v += 0.114L * b;
  return RefClamp(static_cast<int>(std::nearbyintl(v)));
}
inline Bgr RefSepia(Bgr c) {
  const int v = RefSepiaTone(c.r, c.g, c.b);
  return {static_cast<uint8_t>(RefClamp(v - 30)), static_cast<uint8_t>(v), static_cast<uint8_t>(RefClamp(v + 30))};
}

inline Bitmap RefMap(const Bitmap& src, const std::function<Bgr(Bgr)>& f) {
  Bitmap out(src.Width(), src.Height(), PixelFormat::Bgr24);
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x) SetPixel(out, x, y, f(PixelAt(src, x, y)));
  return out;
}
inline Bitmap RefSepia(const Bitmap& src) { return RefMap(src, [](Bgr c) { return RefSepia(c); }); }
inline Bitmap RefNegative(const Bitmap& src) {
  return RefMap(src, [](Bgr c) {
    return Bgr{static_cast<uint8_t>(255 - c.b), static_cast<uint8_t>(255 - c.g), static_cast<uint8_t>(255 - c.r)};
  });
}

inline Bitmap RefEmboss(const Bitmap& src) {
  const int w = src.Width(), h = src.Height();
  Bitmap out(w, h, PixelFormat::Bgr24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Bgr p = PixelAt(src, x, y);
      const Bgr n = PixelAt(src, x == w - 1 ? x : x + 1, y == h - 1 ? y : y + 1);
      const int a = (p.b + p.g + p.r) / 3;
      const int b = (n.b + n.g + n.r) / 3;
      const auto g = static_cast<uint8_t>(RefClamp(b - a + 128));
      SetPixel(out, x, y, {g, g, g});
    }
  return out;
}

// Source pixel (x, y) to destination (H-1-y, x).
inline Bitmap RefRotate(const Bitmap& src) {
  const int w = src.Width(), h = src.Height();
  Bitmap out(h, w, PixelFormat::Bgr24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixel(out, h - 1 - y, x, PixelAt(src, x, y));
  return out;
}

// The window with a slide on screen, shown the way the show shows it: a BMP
// file in the start-up folder and the first tick of the timer.
class ShownSlide : public FormFixture {
 protected:
  void ShowSlide(int w, int h, const std::function<uint32_t(int, int)>& rgb) {
    dir.Write("slide.bmp", MakeBmp24(w, h, rgb));
    Start();
    Tick();
    ASSERT_TRUE(form->Image1.HasPicture());
    ASSERT_TRUE(ui.boxes.empty());
    ASSERT_TRUE(form->Sepia.Enabled);
    ASSERT_FALSE(form->Save.Enabled);
  }
  void ShowNoise(int w, int h) {
    ShowSlide(w, h, [](int x, int y) {
      uint32_t s = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
      s ^= s >> 13;
      return (s * 2246822519u) >> 8;
    });
  }
  // The shown picture's 24-bit copy: what every operation starts from.
  Bitmap Shown24() const { return form->Image1.Picture().ConvertedTo24(); }
};

}  // namespace mivrel::test
