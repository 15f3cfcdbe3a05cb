// The parallel decode of files with restart markers against the decode on
// one thread: the same picture, bit for bit, at full and fitted sizes, and a
// plain fallback wherever the file can't be cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "image/ImageErrors.h"
#include "image/jpeg/JpegCodec.h"
#include "image/jpeg/JpegStripes.h"
#include "support/JpegOutcome.h"
#include "support/JpegFixtures.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"

namespace mivrel {
namespace {

using test::DecodeOnThreads;
using test::JpegLayout;
using test::PictureDifference;

struct Case {
  const char* name;
  JpegLayout layout;
};

// Odd sizes leave partial MCUs at the right and bottom. Intervals in rows cut
// at every row; intervals of a few MCUs that don't divide a row cut only
// every few rows (5 MCUs against 13 a row: every 5th row).
const Case kCases[] = {
    {"s420_rows1", {203, 157, 2, 2, 3, 0, 1}},
    {"s420_rows2", {203, 157, 2, 2, 3, 0, 2}},
    {"s420_mcus1", {203, 157, 2, 2, 3, 1, 0}},
    {"s420_mcus5", {203, 157, 2, 2, 3, 5, 0}},
    {"s420_mcus13", {203, 157, 2, 2, 3, 13, 0}},
    {"s422_rows1", {203, 157, 2, 1, 3, 0, 1}},
    {"s422_mcus3", {203, 157, 2, 1, 3, 3, 0}},
    {"s422_rows3", {203, 157, 2, 1, 3, 0, 3}},
    {"s444_rows1", {203, 157, 1, 1, 3, 0, 1}},
    {"s444_mcus7", {203, 157, 1, 1, 3, 7, 0}},
    {"s444_rows4", {203, 157, 1, 1, 3, 0, 4}},
    {"s440_rows1", {203, 157, 1, 2, 3, 0, 1}},
    {"cmyk_rows1", {203, 157, 1, 1, 4, 0, 1}},
    {"s420_exact_rows1", {256, 128, 2, 2, 3, 0, 1}},
};

class JpegParallel : public ::testing::TestWithParam<Case> {};

TEST_P(JpegParallel, CutsTheFileIntoStripes) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const auto plan = jpegstripes::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), 4);
  ASSERT_TRUE(plan.has_value());
  const auto& stripes = plan->Stripes();
  ASSERT_GE(stripes.size(), 2u);
  // Kept rows tile the picture in order.
  int next = 0;
  for (const auto& s : stripes) {
    EXPECT_EQ(s.keepFirstRow, next);
    EXPECT_LT(s.keepFirstRow, s.keepEndRow);
    EXPECT_LE(s.imageFirstRow, s.keepFirstRow);
    EXPECT_GE(s.imageEndRow, s.keepEndRow);
    next = s.keepEndRow;
  }
  EXPECT_EQ(next, GetParam().layout.height);
}

// Each stripe file, decoded on its own, holds the whole picture's rows where
// it keeps them: its overlap gives the upsampler the right neighbours.
TEST_P(JpegParallel, EachStripeDecodesToTheWholePicturesRows) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const Bitmap whole = DecodeOnThreads(file, 1);
  const auto plan = jpegstripes::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), 16);
  ASSERT_TRUE(plan.has_value());
  for (size_t i = 0; i < plan->Stripes().size(); ++i) {
    const auto& s = plan->Stripes()[i];
    const Bitmap part = DecodeOnThreads(plan->Build(i), 1);
    ASSERT_EQ(part.Width(), whole.Width());
    ASSERT_EQ(part.Height(), s.imageEndRow - s.imageFirstRow);
    for (int y = s.keepFirstRow; y < s.keepEndRow; ++y)
      ASSERT_EQ(std::memcmp(part.ScanLine(y - s.imageFirstRow), whole.ScanLine(y), static_cast<size_t>(whole.Width()) * 3), 0)
          << "stripe " << i << " row " << y;
  }
}

TEST_P(JpegParallel, EqualsTheDecodeOnOneThread) {
  const std::vector<uint8_t> file = test::EncodeJpeg(GetParam().layout);
  const Bitmap one = DecodeOnThreads(file, 1);
  for (int threads : {2, 3, 5, 16})
    EXPECT_EQ(PictureDifference(DecodeOnThreads(file, threads), one), "") << threads << " threads";
  // Fitted sizes take a subset of rows, or repeat them.
  for (const PictureSize s : {PictureSize{40, 25}, PictureSize{1, 1}, PictureSize{250, 390}, PictureSize{61, 38}})
    EXPECT_EQ(PictureDifference(DecodeOnThreads(file, 4, s), DecodeOnThreads(file, 1, s)), "")
        << s.width << "x" << s.height;
  EXPECT_EQ(test::NotOpaque(DecodeOnThreads(file, 4, {61, 38}, PixelFormat::Bgrx32)), "");
}

INSTANTIATE_TEST_SUITE_P(Files, JpegParallel, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// From a file the reader streams the header, then reads the whole file for
// the stripes; a file it then can't cut is decoded from those bytes.
TEST(JpegParallelFile, LoadingFromAFileEqualsTheDecodeOnOneThread) {
  test::TempDir dir;
  std::vector<uint8_t> file = test::EncodeJpeg({611, 409, 2, 2, 3, 0, 1});
  for (const char* name : {"whole", "cut_short"}) {
    if (std::string(name) == "cut_short") file.resize(file.size() * 7 / 10);
    dir.Write("r.jpg", file);
    DecodeOptions one, six;
    one.threads = 1;
    six.threads = 6;
    const Bitmap want = test::LoadJpegFile(dir.File("r.jpg"), FullSize, PixelFormat::Bgr24, one);
    EXPECT_EQ(PictureDifference(test::LoadJpegFile(dir.File("r.jpg"), FullSize, PixelFormat::Bgr24, six), want), "")
        << name;
    EXPECT_EQ(PictureDifference(DecodeOnThreads(file, 6), want), "") << name;
  }
}

// A source whose size was taken before the file grew or shrank: the whole
// file is read to its end, and decodes as the bytes it holds now.
class GrownSource final : public IByteSource {
 public:
  GrownSource(const std::vector<uint8_t>& bytes, uint64_t claimed) : bytes_(bytes), claimed_(claimed) {}
  uint64_t Size() const override { return claimed_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) const override {
    if (offset >= bytes_.size()) return 0;
    const size_t count = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, count);
    return count;
  }
  const std::string& Name() const override { return name_; }

 private:
  const std::vector<uint8_t>& bytes_;
  uint64_t claimed_;
  std::string name_;
};

TEST(JpegParallelFile, FileThatChangedSizeIsReadToItsEnd) {
  const std::vector<uint8_t> file = test::EncodeJpeg({611, 409, 2, 2, 3, 0, 1});
  const Bitmap want = DecodeOnThreads(file, 1);
  DecodeOptions six;
  six.threads = 6;
  auto full = [](int w, int h) { return PictureSize{w, h}; };
  // Claimed sizes past the end stand for a file that shrank: read in pieces
  // side by side, the ones past the end find nothing.
  for (const uint64_t claimed : {uint64_t{1000}, uint64_t{file.size() - 1}, uint64_t{file.size()},
                                 uint64_t{file.size() + 1}, uint64_t{file.size()} + (uint64_t{5} << 20)}) {
    const GrownSource source(file, claimed);
    EXPECT_EQ(PictureDifference(LoadJpegFitted(source, full, PixelFormat::Bgr24, six), want), "") << claimed;
  }
  // Bytes after the end of the image make a file large enough to be read in
  // pieces side by side.
  std::vector<uint8_t> large = file;
  large.resize(file.size() + (size_t{5} << 20), 0x5A);
  const GrownSource source(large, large.size());
  EXPECT_EQ(PictureDifference(LoadJpegFitted(source, full, PixelFormat::Bgr24, six), want), "");
}

// Files that can't be cut decode as one, so they show what they show today.
struct Uncuttable {
  const char* name;
  std::vector<uint8_t> (*make)();
  // Whether the stripes could be cut (the codec still decodes it as one).
  bool cuttable = false;
};

size_t LastRestartMarker(const std::vector<uint8_t>& b) {
  for (size_t i = b.size() - 2; i > 0; --i)
    if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) return i;
  return 0;
}

const Uncuttable kUncuttable[] = {
    {"cut_short", [] {
       auto b = test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1});
       b.resize(b.size() * 6 / 10);
       return b;
     }},
    {"cut_after_a_marker", [] {
       auto b = test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1});
       b.resize(LastRestartMarker(b) + 2);
       return b;
     }},
    {"marker_out_of_order", [] {
       auto b = test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1});
       const size_t at = LastRestartMarker(b);
       b[at + 1] = static_cast<uint8_t>(0xD0 + ((b[at + 1] - 0xD0 + 3) & 7));
       return b;
     }},
    {"marker_missing", [] {
       auto b = test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1});
       const size_t at = LastRestartMarker(b);
       b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 2);
       return b;
     }},
    {"progressive", [] { return test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1, true}); }},
    // The dithering quantiser carries its error down the whole picture.
    {"greyscale", [] { return test::EncodeJpeg({203, 157, 1, 1, 1, 0, 1}); }, true},
    {"greyscale_ramp", [] { return test::EncodeJpeg({300, 157, 1, 1, 1, 0, 1, false, 95, true}); }, true},
    {"no_restarts", [] { return test::EncodeJpeg({203, 157, 2, 2, 3, 0, 0}); }},
    // One cut step covers the whole picture: 4:2:0 is 13 MCUs a row and 10 rows.
    {"interval_longer_than_the_picture", [] { return test::EncodeJpeg({203, 157, 2, 2, 3, 127, 0}); }},
};

class JpegUncuttable : public ::testing::TestWithParam<Uncuttable> {};

TEST_P(JpegUncuttable, DecodesAsOne) {
  const std::vector<uint8_t> file = GetParam().make();
  EXPECT_EQ(jpegstripes::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), 8).has_value(),
            GetParam().cuttable);
  EXPECT_EQ(PictureDifference(DecodeOnThreads(file, 8), DecodeOnThreads(file, 1)), "");
  EXPECT_EQ(PictureDifference(DecodeOnThreads(file, 8, {50, 40}), DecodeOnThreads(file, 1, {50, 40})), "");
}

INSTANTIATE_TEST_SUITE_P(Files, JpegUncuttable, ::testing::ValuesIn(kUncuttable),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged interval in a file whose markers are all in place: the decoder
// fills it as it does on one thread.
TEST(JpegParallelDamage, DamagedIntervalFillsAsOnOneThread) {
  auto b = test::EncodeJpeg({203, 157, 2, 2, 3, 0, 1});
  const size_t at = LastRestartMarker(b);
  // Garbage (no 0xFF, so no new marker) in the middle of the scan, and an
  // interval emptied to nothing.
  for (size_t i = at / 2; i < at / 2 + 40; ++i) b[i] = static_cast<uint8_t>(i * 37 % 255);
  ASSERT_TRUE(jpegstripes::Plan::Make(b.data(), b.size(), test::GeometryOfFile(b), 8).has_value());
  EXPECT_EQ(PictureDifference(DecodeOnThreads(b, 8), DecodeOnThreads(b, 1)), "");
}

// Fill bytes (0xFF 0xFF ...) inside the scan are read one way by the
// library's fast bit reader and another by its careful one, and which reads a
// run depends on how the bytes are buffered: a stripe could show something
// else than the whole file. Such files decode as one.
std::vector<uint8_t> WithFillBytes(std::vector<uint8_t> b, bool beforeMarkers, bool beforeData) {
  const size_t scan = test::JpegSegmentEnd(b, test::FindJpegMarker(b, 0xDA));
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<long>(scan));
  for (size_t i = scan; i < b.size(); ++i) {
    if (b[i] == 0xFF && i + 1 < b.size()) {
      const bool data = b[i + 1] == 0x00;
      if (data ? beforeData : beforeMarkers) out.insert(out.end(), {0xFF, 0xFF, 0xFF});
    }
    out.push_back(b[i]);
  }
  return out;
}

TEST(JpegParallelFill, FillBytesInTheScanDecodeAsOne) {
  struct FillCase {
    const char* name;
    bool beforeMarkers, beforeData;
  };
  for (const FillCase c : {FillCase{"before_markers", true, false}, FillCase{"before_stuffed_bytes", false, true},
                           FillCase{"everywhere", true, true}}) {
    for (const JpegLayout& layout : {JpegLayout{611, 409, 2, 2, 3, 0, 1}, JpegLayout{611, 409, 1, 1, 3, 3, 0}}) {
      const std::vector<uint8_t> file = WithFillBytes(test::EncodeJpeg(layout), c.beforeMarkers, c.beforeData);
      EXPECT_FALSE(jpegstripes::Plan::Make(file.data(), file.size(), test::GeometryOfFile(file), 8).has_value()) << c.name;
      const Bitmap one = DecodeOnThreads(file, 1);
      for (int threads : {2, 5, 8})
        EXPECT_EQ(PictureDifference(DecodeOnThreads(file, threads), one), "") << c.name << " " << threads;
    }
  }
}

TEST(JpegParallelCancel, RaisedFlagStopsEveryStripe) {
  test::ExpectCancelledAfterTheHeader(test::EncodeJpeg({611, 409, 2, 2, 3, 0, 1}), 4);
}

}  // namespace
}  // namespace mivrel
