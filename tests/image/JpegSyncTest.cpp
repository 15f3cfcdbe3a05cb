// The parallel decode of files without restart markers against the decode
// on one thread: the same picture, bit for bit, for every sampling, table
// kind, quality, size and stripe count; damaged files either decode the same
// or fall back to the one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/ImageErrors.h"
#include "image/jpeg/JpegCodec.h"
#include "image/jpeg/JpegSync.h"
#include "support/JpegFixtures.h"
#include "support/JpegOutcome.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using test::JpegLayout;

using test::Decode;
using test::Difference;
using test::Outcome;

std::optional<jpegsync::Plan> PlanOf(const std::vector<uint8_t>& file, int stripes) {
  return jpegsync::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), stripes);
}

JpegLayout Layout(int w, int h, int hs, int vs, int components, int quality, bool optimize, bool ramp = false) {
  JpegLayout l = test::LayoutOf(w, h, hs, vs, components);
  l.quality = quality;
  l.optimize = optimize;
  l.ramp = ramp;
  return l;
}

JpegLayout OneTable(JpegLayout l) {
  l.oneTable = true;
  return l;
}

struct Case {
  const char* name;
  JpegLayout layout;
  bool madeUpRow = false;  // some stripe needs one
};

// Odd sizes leave partial MCUs at the right and bottom.
const Case kCases[] = {
    {"s420_q50", Layout(611, 409, 2, 2, 3, 50, false)},
    {"s420_q75", Layout(611, 409, 2, 2, 3, 75, false)},
    {"s420_q90_optimised", Layout(611, 409, 2, 2, 3, 90, true)},
    {"s420_q100", Layout(611, 409, 2, 2, 3, 100, false)},
    {"s420_exact", Layout(512, 256, 2, 2, 3, 85, false)},
    {"s420_tall_narrow", Layout(37, 2000, 2, 2, 3, 95, true)},
    {"s420_wide_low", Layout(2001, 33, 2, 2, 3, 85, false)},
    {"s422_q85", Layout(611, 409, 2, 1, 3, 85, false)},
    {"s422_q60_optimised", Layout(611, 409, 2, 1, 3, 60, true)},
    {"s444_q95", Layout(611, 409, 1, 1, 3, 95, false)},
    {"s444_q70_optimised", Layout(611, 409, 1, 1, 3, 70, true)},
    {"s440_q85", Layout(611, 409, 1, 2, 3, 85, false)},
    {"s440_q100_optimised", Layout(611, 409, 1, 2, 3, 100, true)},
    {"cmyk_q85", Layout(611, 409, 1, 1, 4, 85, false)},
    {"cmyk_q55_optimised", Layout(611, 409, 1, 1, 4, 55, true)},
    // Blocks that all parse alike: a parse may run whole blocks out of step
    // with the MCU and still be the true one.
    {"s420_one_table", OneTable(Layout(611, 409, 2, 2, 3, 80, false))},
    {"s422_one_table_optimised", OneTable(Layout(611, 409, 2, 1, 3, 90, true))},
    // Gentle ramps have tiny DC differences, so an optimised table lacks the
    // codes for most absolute DC values.
    {"ramp420_optimised", Layout(1200, 700, 2, 2, 3, 100, true, true), true},
    {"ramp444_optimised", Layout(1200, 700, 1, 1, 3, 100, true, true), true},
    {"ramp420_standard", Layout(1200, 700, 2, 2, 3, 100, false, true)},
};

class JpegSync : public ::testing::TestWithParam<Case> {};

TEST_P(JpegSync, CutsTheFileIntoStripes) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const auto plan = PlanOf(file, 4);
  ASSERT_TRUE(plan.has_value());
  const auto& stripes = plan->Stripes();
  ASSERT_GE(stripes.size(), 2u);
  int next = 0;
  bool madeUp = false;
  for (size_t i = 0; i < stripes.size(); ++i) {
    const auto& s = stripes[i];
    EXPECT_EQ(s.keepFirstRow, next);
    EXPECT_LT(s.keepFirstRow, s.keepEndRow);
    EXPECT_LE(s.imageFirstRow, s.keepFirstRow);
    EXPECT_GE(s.imageEndRow, s.keepEndRow);
    next = s.keepEndRow;
    madeUp |= plan->RecipeOf(i).madeUpRow;
    if (i > 0) {
      EXPECT_LT(plan->RecipeOf(i).firstBit, plan->RecipeOf(i - 1).endBit);  // the overlap
    }
  }
  EXPECT_EQ(next, GetParam().layout.height);
  EXPECT_EQ(madeUp, GetParam().madeUpRow);
}

// Each stripe file, decoded on its own, holds the whole picture's rows where
// it keeps them.
TEST_P(JpegSync, EachStripeDecodesToTheWholePicturesRows) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const Outcome whole = Decode(file, 1);
  ASSERT_TRUE(whole.picture) << whole.error;
  const auto plan = PlanOf(file, 7);
  ASSERT_TRUE(plan.has_value());
  for (size_t i = 0; i < plan->Stripes().size(); ++i) {
    const auto& s = plan->Stripes()[i];
    const Outcome part = Decode(plan->Build(i), 1);
    ASSERT_TRUE(part.picture) << part.error;
    ASSERT_EQ(part.picture->Width(), whole.picture->Width());
    ASSERT_EQ(part.picture->Height(), s.imageEndRow - s.imageFirstRow);
    for (int y = s.keepFirstRow; y < s.keepEndRow; ++y)
      ASSERT_EQ(std::memcmp(part.picture->ScanLine(y - s.imageFirstRow), whole.picture->ScanLine(y),
                            static_cast<size_t>(whole.picture->Width()) * 3),
                0)
          << "stripe " << i << " row " << y;
  }
}

TEST_P(JpegSync, EqualsTheDecodeOnOneThread) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const Outcome one = Decode(file, 1);
  for (int threads : {2, 3, 5, 16}) EXPECT_EQ(Difference(Decode(file, threads), one), "") << threads << " threads";
  for (const PictureSize s : {PictureSize{40, 25}, PictureSize{250, 390}})
    EXPECT_EQ(Difference(Decode(file, 4, s), Decode(file, 1, s)), "") << s.width << "x" << s.height;
}

INSTANTIATE_TEST_SUITE_P(Files, JpegSync, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- files it won't cut

std::vector<uint8_t> Base() { return test::EncodeJpeg(Layout(611, 409, 2, 2, 3, 85, false)); }

// Offset of the first entropy-coded byte.
size_t ScanStart(const std::vector<uint8_t>& b) {
  size_t pos = 2;
  while (pos + 4 < b.size()) {
    const unsigned length = static_cast<unsigned>(b[pos + 2]) << 8 | b[pos + 3];
    if (b[pos + 1] == 0xDA) return pos + 2 + length;
    pos += 2 + length;
  }
  return 0;
}

// Offset of the first marker `code`'s segment (its 0xFF), 0 when none.
size_t SegmentAt(const std::vector<uint8_t>& b, uint8_t code) {
  for (size_t i = 2; i + 4 < b.size(); i += 2 + (static_cast<size_t>(b[i + 2]) << 8 | b[i + 3])) {
    if (b[i + 1] == code) return i;
    if (b[i + 1] == 0xDA) break;
  }
  return 0;
}

// The base file under another frame marker: progressive, lossless,
// hierarchical or arithmetic-coded to the library.
template <uint8_t kFrame>
std::vector<uint8_t> WithFrame() {
  auto b = Base();
  b[SegmentAt(b, 0xC0) + 1] = kFrame;
  return b;
}

struct Uncut {
  const char* name;
  std::vector<uint8_t> (*make)();
};

const Uncut kUncut[] = {
    {"cut_short", [] {
       auto b = Base();
       b.resize(b.size() * 6 / 10);
       return b;
     }},
    {"cut_before_the_end_marker", [] {
       auto b = Base();
       b.pop_back();  // the end-of-image marker
       b.pop_back();
       return b;
     }},
    {"data_ends_before_the_last_mcu", [] {
       auto b = Base();
       b.erase(b.begin() + static_cast<long>(b.size() * 9 / 10), b.end() - 2);
       return b;
     }},
    {"restart_marker_inside", [] {
       auto b = Base();
       const size_t at = (ScanStart(b) + b.size()) / 2;
       b.insert(b.begin() + static_cast<long>(at), {0xFF, 0xD0});
       return b;
     }},
    {"fill_bytes_inside_the_scan", [] {
       // 0xFF 0xFF 0xFF 0x00 where the encoder wrote 0xFF 0x00: the
       // library's two bit readers take it differently.
       auto b = Base();
       for (size_t i = ScanStart(b); i + 3 < b.size(); ++i)
         if (b[i] == 0xFF && b[i + 1] == 0 && i > b.size() / 3) {
           b.insert(b.begin() + static_cast<long>(i), {0xFF, 0xFF});
           break;
         }
       return b;
     }},
    {"fill_bytes_before_the_end", [] {
       auto b = Base();
       b.insert(b.end() - 2, {0xFF, 0xFF});
       return b;
     }},
    {"dnl_marker", [] {
       auto b = Base();
       b.insert(b.end() - 2, {0xFF, 0xDC, 0x00, 0x04, 0x01, 0x99});
       return b;
     }},
    {"second_scan", [] {
       auto b = Base();
       b.insert(b.end() - 2, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0, 0x12, 0x34});
       return b;
     }},
    {"twelve_bit", [] {
       auto b = Base();
       b[SegmentAt(b, 0xC0) + 4] = 12;
       return b;
     }},
    {"progressive_frame", WithFrame<0xC2>},
    {"lossless_frame", WithFrame<0xC3>},
    {"hierarchical_frame", WithFrame<0xC5>},
    {"arithmetic_frame", WithFrame<0xC9>},
    {"restart_interval", [] {
       JpegLayout l = Layout(611, 409, 2, 2, 3, 85, false);
       l.restartRows = 1;
       return test::EncodeJpeg(l);
     }},
    {"twelve_blocks_an_mcu", [] {
       // All three components at 2x2: 12 blocks, more than an MCU may hold.
       auto b = Base();
       const size_t sof = SegmentAt(b, 0xC0);
       for (int c = 0; c < 3; ++c) b[sof + 11 + 3 * c] = 0x22;
       return b;
     }},
    {"bad_huffman_table", [] {
       // More codes of one bit than one bit can hold.
       auto b = Base();
       b[SegmentAt(b, 0xC4) + 5] = 3;
       return b;
     }},
    {"progressive", [] {
       JpegLayout l = Layout(611, 409, 2, 2, 3, 85, false);
       l.progressive = true;
       return test::EncodeJpeg(l);
     }},
    {"greyscale", [] { return test::EncodeJpeg(Layout(611, 409, 1, 1, 1, 85, false)); }},
    {"dc_table_missing", [] {
       auto b = Base();
       // The scan names DC table 3, which was never defined.
       const size_t sos = ScanStart(b) - 2 * 3 - 4;
       b[sos + 2] = static_cast<uint8_t>(0x30 | (b[sos + 2] & 15));
       return b;
     }},
    {"never_in_step", [] { return test::NeverInStepJpeg(1000, 800); }},
};

class JpegSyncUncut : public ::testing::TestWithParam<Uncut> {};

TEST_P(JpegSyncUncut, DecodesAsOne) {
  const std::vector<uint8_t> file = GetParam().make();
  for (int stripes : {2, 3, 4, 6, 8}) EXPECT_FALSE(PlanOf(file, stripes).has_value()) << stripes;
  const Outcome one = Decode(file, 1);
  EXPECT_EQ(Difference(Decode(file, 8), one), "");
  EXPECT_EQ(Difference(Decode(file, 3, {50, 40}), Decode(file, 1, {50, 40})), "");
}

INSTANTIATE_TEST_SUITE_P(Files, JpegSyncUncut, ::testing::ValuesIn(kUncut),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage inside the scan: bit flips and garbage. Each file decodes as on one
// thread, whether the parse took it or not; a few of these still cut.
TEST(JpegSyncDamage, DamagedScansDecodeAsOnOneThread) {
  for (const bool optimise : {false, true}) {
    const std::vector<uint8_t> good = test::EncodeJpeg(Layout(611, 409, 2, 1, 3, 85, optimise));
    const size_t start = ScanStart(good);
    const size_t length = good.size() - 2 - start;
    for (int k = 0; k < 24; ++k) {
      std::vector<uint8_t> b = good;
      const size_t at = start + length * static_cast<size_t>(k) / 24 + static_cast<size_t>(k) * 7 % 13;
      if (k % 3 == 2) {
        for (size_t i = at; i < at + 30 && i + 2 < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37 % 255);
      } else {
        b[at] ^= static_cast<uint8_t>(1 << (k % 8));
        if (b[at] == 0xFF) b[at] = 0xFE;
        if (b[at - 1] == 0xFF && b[at] != 0) b[at] = 0;  // keep the stuffing
      }
      EXPECT_EQ(Difference(Decode(b, 4), Decode(b, 1)), "") << "damage " << k << (optimise ? " optimised" : "");
    }
  }
}

TEST(JpegSyncCancel, RaisedFlagStopsTheDecode) {
  const std::vector<uint8_t> file = Base();
  ASSERT_TRUE(PlanOf(file, 4).has_value());
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(jpegsync::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), 4, &cancel).has_value());
  test::ExpectCancelledAfterTheHeader(file, 4);
}

// Writes this suite's seeds for fuzz/fuzz_jpeg:
//   test_image --gtest_also_run_disabled_tests --gtest_filter='*Sync*WriteFuzzSeeds'
TEST(JpegSyncSeeds, DISABLED_WriteFuzzSeeds) {
  const std::string dir = std::string(MIVREL_SOURCE_DIR) + "/fuzz/seeds/fuzz_jpeg/";
  test::WriteFile(dir + "norestart_420.jpg", test::EncodeJpeg(Layout(160, 120, 2, 2, 3, 80, false)));
  test::WriteFile(dir + "norestart_444_optimised.jpg", test::EncodeJpeg(Layout(128, 96, 1, 1, 3, 75, true)));
  test::WriteFile(dir + "norestart_cmyk.jpg", test::EncodeJpeg(Layout(112, 96, 1, 1, 4, 70, false)));
  test::WriteFile(dir + "norestart_ramp_optimised.jpg", test::EncodeJpeg(Layout(320, 240, 2, 1, 3, 100, true, true)));
  test::WriteFile(dir + "never_in_step.jpg", test::NeverInStepJpeg(1000, 800));
}

}  // namespace
}  // namespace mivrel
