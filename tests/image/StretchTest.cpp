// Nearest-neighbour stretching: which source pixel each target pixel takes,
// rows streamed in any order, and the two-colour rule that keeps black.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/Stretch.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using Rows = std::vector<std::vector<uint32_t>>;

constexpr uint32_t K = 0x000000, W = 0xFFFFFF;

Rows PixelsOf(const Bitmap& b) {
  Rows rows(b.Height(), std::vector<uint32_t>(b.Width()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) rows[y][x] = b.PixelRgb(x, y);
  return rows;
}

TEST(SampleIndex, CentresOfTargetPixels) {
  struct Case {
    int t, n, source, want;
  } cases[] = {
      {0, 2, 5, 1}, {1, 2, 5, 3},                                            // shrink: 1.25, 3.75
      {0, 3, 10, 1}, {1, 3, 10, 5}, {2, 3, 10, 8},                           // 1.67, 5, 8.33
      {0, 5, 2, 0}, {1, 5, 2, 0}, {2, 5, 2, 1}, {3, 5, 2, 1}, {4, 5, 2, 1},  // enlarge: middle goes up
      {0, 4, 4, 0}, {3, 4, 4, 3},                                            // same size: identity
      {0, 1, 7, 3}, {0, 1, 8, 4},                                            // one pixel: the middle
      {799, 800, 6000, 5996},                                                // no overflow on big sides
  };
  for (const Case& c : cases)
    EXPECT_EQ(SampleIndex(c.t, c.n, c.source), c.want) << c.t << " of " << c.n << " from " << c.source;
}

TEST(MergedSpanStart, SpansCoverTheSourceWithoutGapsOrEmptyRuns) {
  for (auto [n, source] : {std::pair{2, 5}, std::pair{3, 10}, std::pair{7, 8}, std::pair{1, 9}, std::pair{600, 4000}}) {
    EXPECT_EQ(MergedSpanStart(0, n, source), 0);
    EXPECT_EQ(MergedSpanStart(n, n, source), source);
    for (int t = 0; t < n; ++t)
      EXPECT_LT(MergedSpanStart(t, n, source), MergedSpanStart(t + 1, n, source)) << t << " of " << n;
  }
}

TEST(RowSampler, ShrinkNeedsOnlySampledRows) {
  Bitmap target(2, 3, PixelFormat::Bgrx32);
  RowSampler s(target, 4, 10);
  EXPECT_EQ(s.NeededRows(), (std::vector<int>{1, 5, 8}));
  EXPECT_TRUE(s.Needs(5));
  EXPECT_FALSE(s.Needs(4));
  EXPECT_FALSE(s.Needs(-1));
  EXPECT_FALSE(s.Needs(10));
  EXPECT_EQ(s.ColumnOf(0), 1);
  EXPECT_EQ(s.ColumnOf(1), 3);
}

TEST(RowSampler, EnlargeRepeatsRowsHandedInAnyOrder) {
  // 2 x 2 into 4 x 5: rows 0,0,1,1,1 and columns 0,0,1,1.
  const uint8_t rows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  Bitmap target(4, 5, PixelFormat::Bgr24);
  RowSampler s(target, 2, 2);
  s.PutRow(1, rows[1], 3);
  s.PutRow(0, rows[0], 3);
  const uint32_t a = 0x030201, b = 0x060504, c = 0x090807, d = 0x0C0B0A;
  EXPECT_EQ(PixelsOf(target), (Rows{{a, a, b, b}, {a, a, b, b}, {c, c, d, d}, {c, c, d, d}, {c, c, d, d}}));
}

TEST(RowSampler, IndexedRowsBeyondPaletteAreBlack) {
  const uint8_t indices[3] = {0, 1, 2};
  const uint32_t palette[2] = {0x112233, 0x445566};
  Bitmap target(3, 1, PixelFormat::Bgrx32);
  RowSampler s(target, 3, 1);
  s.PutIndexedRow(0, indices, palette, 2);
  EXPECT_EQ(PixelsOf(target), (Rows{{0x112233, 0x445566, K}}));
}

TEST(RowSampler, EveryKindOfRowGivesOpaquePixels) {
  const uint8_t bgrx[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};  // a source's own fourth byte is not kept
  const uint8_t bgr[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t indices[] = {0, 1, 9};
  const uint32_t palette[] = {0x102030, 0x405060};
  const std::function<void(RowSampler&, int)> puts[] = {
      [&](RowSampler& s, int y) { s.PutRow(y, bgrx, 4); },
      [&](RowSampler& s, int y) { s.PutRow(y, bgr, 3); },
      [&](RowSampler& s, int y) { s.PutRgbRow(y, bgr); },
      [&](RowSampler& s, int y) { s.PutIndexedRow(y, indices, palette, 2); },
  };
  for (const auto& put : puts) {
    Bitmap target(5, 4, PixelFormat::Bgrx32);
    RowSampler s(target, 3, 2);
    for (int sy : s.NeededRows()) put(s, sy);
    EXPECT_EQ(test::NotOpaque(target), "");
  }
  for (const int size : {2, 9}) {  // enlarged, and merged
    Bitmap target(size, size, PixelFormat::Bgrx32);
    MonoRowSampler mono(target, 4, 4, 0xFFFFFF, 0x000000);
    const uint8_t values[] = {0, 1, 0, 1};
    for (int sy : mono.NeededRows()) mono.PutRow(sy, values);
    EXPECT_EQ(test::NotOpaque(target), "") << size;
  }
}

TEST(StretchInto, ShrinkTakesCentresEnlargeRepeats) {
  Bitmap src(3, 3, PixelFormat::Bgr24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.ScanLine(y)[x * 3] = static_cast<uint8_t>(10 * y + x);
  Bitmap one(1, 1, PixelFormat::Bgrx32);
  test::StretchInto(one, src);
  EXPECT_EQ(one.PixelRgb(0, 0), 11u);
  Bitmap big(6, 6, PixelFormat::Bgrx32);
  test::StretchInto(big, src);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(big.PixelRgb(x, y), static_cast<uint32_t>(10 * (y / 2) + x / 2));
}

// ---------------------------------------------------------------------------

struct MonoCase {
  const char* name;
  Rows values;  // 0 or 1, top row first
  uint32_t colour0, colour1;
  int tw, th;
  Rows want;
};

std::vector<MonoCase> MonoCases() {
  return {
      // Centre sampling would take columns 1, 3, 5 and miss the black pixel.
      {"ShrinkColumnsKeepsBlack", {{0, 0, 1, 0, 0, 0}}, W, K, 3, 1, {{W, K, W}}},
      {"ShrinkRowsKeepsBlack", {{0}, {0}, {1}, {0}, {0}, {0}}, W, K, 1, 3, {{W}, {K}, {W}}},
      {"ShrinkBothWays",
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}, W, K, 2, 2, {{W, W}, {K, W}}},
      // 5 into 2: runs [0, 2) and [2, 5).
      {"UnevenRunsLastPixel", {{0, 0, 0, 0, 1}}, W, K, 2, 1, {{W, K}}},
      {"UnevenRunsSecondPixel", {{0, 1, 0, 0, 0}}, W, K, 2, 1, {{K, W}}},
      {"EnlargeIsCentreSampling", {{1, 0}}, W, K, 5, 1, {{K, K, W, W, W}}},
      {"ShrinkOneWayEnlargeTheOther", {{0, 1, 0, 0}}, W, K, 2, 3, {{K, W}, {K, W}, {K, W}}},
      {"SameSizeIsPlainCopy", {{0, 1, 1}, {1, 0, 0}}, W, K, 3, 2, {{W, K, K}, {K, W, W}}},
      // Value 0 is the black one here: white pixels don't win a merge.
      {"BlackMayBeValueZero", {{1, 1, 0, 1}}, K, W, 2, 1, {{W, K}}},
      // Colours other than black and white: the darker one is kept.
      {"DarkerOfTwoColours", {{0, 0, 0, 1}, {0, 0, 0, 0}}, 0xFFFF00, 0x000080, 2, 1, {{0xFFFF00, 0x000080}}},
      {"EqualColoursTieToValueZero", {{0, 1}}, 0x808080, 0x808080, 1, 1, {{0x808080}}},
  };
}

void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }

class MonoSampling : public ::testing::TestWithParam<MonoCase> {};

TEST_P(MonoSampling, RowsInEitherOrder) {
  const MonoCase& c = GetParam();
  const int sw = static_cast<int>(c.values[0].size()), sh = static_cast<int>(c.values.size());
  for (bool bottomUp : {false, true}) {
    for (PixelFormat format : {PixelFormat::Bgrx32, PixelFormat::Bgr24}) {
      Bitmap target(c.tw, c.th, format);
      MonoRowSampler s(target, sw, sh, c.colour0, c.colour1);
      std::vector<int> order = s.NeededRows();
      if (bottomUp) std::reverse(order.begin(), order.end());
      for (int sy : order) {
        std::vector<uint8_t> row(c.values[sy].begin(), c.values[sy].end());
        s.PutRow(sy, row.data());
      }
      EXPECT_EQ(PixelsOf(target), c.want) << (bottomUp ? "bottom-up" : "top-down");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stretch, MonoSampling, ::testing::ValuesIn(MonoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MonoRowSampler, MergingRowsNeedsEveryRow) {
  Bitmap small(2, 2, PixelFormat::Bgrx32);
  EXPECT_EQ(MonoRowSampler(small, 2, 5, W, K).NeededRows(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(MonoRowSampler(small, 2, 2, W, K).BlackValue(), 1);
  EXPECT_EQ(MonoRowSampler(small, 2, 2, K, W).BlackValue(), 0);
}

}  // namespace
}  // namespace mivrel
