#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "imageops/KernelForms.h"
#include "imageops/OpsTestSupport.h"

namespace mivrel {
namespace {

// Widths and heights around the AVX2 form's steps (8 and 16 pixels, 17 for
// emboss, 32-row strips of the turn) and with every amount of row padding.
constexpr int kSizes[] = {1, 2, 7, 8, 15, 16, 17, 31, 33, 65, 257, 1921};

Bitmap RandomPicture(int w, int h, std::mt19937& rng) {
  Bitmap p(w, h, PixelFormat::Bgr24);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) p.ScanLine(y)[i] = static_cast<uint8_t>(byte(rng));
  return p;
}

// A picture of sepia halves only (S = 289 R + 586 G + 114 B ending in
// 500), the pixels the AVX2 form rounds again one by one.
Bitmap HalvesPicture(int w, int h, std::mt19937& rng) {
  std::vector<test::Bgr> halves;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b)
        if ((289 * r + 586 * g + 114 * b) % 1000 == 500)
          halves.push_back({static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  Bitmap p(w, h, PixelFormat::Bgr24);
  std::uniform_int_distribution<size_t> pick(0, halves.size() - 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) test::SetPixel(p, x, y, halves[pick(rng)]);
  return p;
}

// The row kernel over a whole picture, each output row followed by guard
// bytes that must stay as they were.
std::vector<uint8_t> RunRows(EffectRowFn rule, const Bitmap& src) {
  const int w = src.Width(), h = src.Height();
  constexpr size_t kGuard = 64;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  std::vector<uint8_t> out((rowBytes + kGuard) * static_cast<size_t>(h), 0xA5);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = src.ScanLine(y);
    rule(row, y + 1 < h ? src.ScanLine(y + 1) : row, out.data() + (rowBytes + kGuard) * static_cast<size_t>(y), w);
  }
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < kGuard; ++i)
      if (out[(rowBytes + kGuard) * static_cast<size_t>(y) + rowBytes + i] != 0xA5) {
        ADD_FAILURE() << "written past the end of row " << y;
        return out;
      }
  return out;
}

Bitmap RunTurn(TurnFn turn, const Bitmap& src) {
  Bitmap out(src.Height(), src.Width(), PixelFormat::Bgr24);
  std::vector<uint8_t*> rows(static_cast<size_t>(src.Width()));
  for (int x = 0; x < src.Width(); ++x) rows[static_cast<size_t>(x)] = out.ScanLine(x);
  turn(src, rows.data());
  return out;
}

// Where two results first differ, as a byte offset, or -1.
long FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

TEST(KernelForms, Avx2FormGivesThePortableBytesAtOddSizes) {
  const KernelForm* avx2 = Avx2Kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "this machine has no AVX2: only the portable form runs here";
  const KernelForm& portable = PortableKernels();
  std::mt19937 rng(20261225);
  for (const int w : kSizes)
    for (const int h : kSizes) {
      if (static_cast<long>(w) * h > 600000) continue;  // 1921 x 1921 is left to the case below
      for (const bool halves : {false, true}) {
        const Bitmap src = halves ? HalvesPicture(w, h, rng) : RandomPicture(w, h, rng);
        const std::string what = std::to_string(w) + "x" + std::to_string(h) + (halves ? " halves" : " random");
        for (const auto& [name, a, b] :
             {std::tuple{"sepia", portable.sepia, avx2->sepia}, std::tuple{"emboss", portable.emboss, avx2->emboss}}) {
          const std::vector<uint8_t> want = RunRows(a, src), got = RunRows(b, src);
          EXPECT_EQ(FirstDifference(want.data(), got.data(), want.size()), -1) << name << " " << what;
        }
        const Bitmap want = RunTurn(portable.turn, src), got = RunTurn(avx2->turn, src);
        EXPECT_EQ(FirstDifference(want.Bits(), got.Bits(), want.SizeBytes()), -1) << "turn " << what;
      }
    }
}

TEST(KernelForms, Avx2TurnOfALargeSquareAndTheChosenForm) {
  const KernelForm* avx2 = Avx2Kernels();
  EXPECT_EQ(&ChosenKernels(), avx2 != nullptr ? avx2 : &PortableKernels());
  if (avx2 == nullptr) GTEST_SKIP() << "this machine has no AVX2: only the portable form runs here";
  std::mt19937 rng(7);
  const Bitmap src = RandomPicture(1921, 1921, rng);
  const Bitmap want = RunTurn(PortableKernels().turn, src), got = RunTurn(avx2->turn, src);
  EXPECT_EQ(FirstDifference(want.Bits(), got.Bits(), want.SizeBytes()), -1);
  EXPECT_TRUE(test::SamePixels(got, test::RefRotate(src)));
}

}  // namespace
}  // namespace mivrel
