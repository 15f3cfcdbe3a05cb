// Hostile pictures and abandoned decodes: files built to take minutes or
// gigabytes are refused as undecodable pictures before they cost either,
// real large files are not, and a raised cancel flag ends any decode.
#include <gtest/gtest.h>

#include <jerror.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "image/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "image/jpeg/JpegCodec.h"
#include "support/JpegFixtures.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"
#include "image/ImageErrors.h"

namespace mivrel {
namespace {

using test::JpegLayout;

// The slide loader catches EInvalidGraphic; a cancelled decode must pass it by.
static_assert(!std::is_base_of_v<EInvalidGraphic, EDecodeCancelled>);
static_assert(std::is_base_of_v<EInvalidGraphic, EJPEG>);

std::vector<uint8_t> HeaderOnly(int width, int height, const JpegLayout& layout) {
  return test::HeaderOnlyJpeg(width, height, layout);
}

// A small progressive greyscale file grown to `scans` scans.
std::vector<uint8_t> ManyScans(int scans, int size = 16) {
  return test::ManyScansJpeg(test::EncodeJpeg({size, size, 1, 1, 1, 0, 0, true}), scans);
}

struct Outcome {
  enum Kind { Decoded, Refused, Cancelled } kind;
  int code = 0;  // the library's number when refused
  int askedW = 0, askedH = 0;
};

// Decodes with a chooser that sees the size and may raise the cancel flag
// (which the decoder must then notice before it does real work).
Outcome Try(const std::vector<uint8_t>& file, bool cancelInChooser = false) {
  Outcome out{Outcome::Decoded};
  std::atomic<bool> cancel{false};
  DecodeOptions options;
  options.cancel = &cancel;
  auto choose = [&](int w, int h) {
    out.askedW = w;
    out.askedH = h;
    if (cancelInChooser) cancel = true;
    return PictureSize{std::min(w, 64), std::min(h, 64)};
  };
  try {
    DecodeJpegFitted(file.data(), file.size(), choose, PixelFormat::Bgrx32, options);
  } catch (const EJPEG& e) {
    out.kind = Outcome::Refused;
    out.code = e.Code();
  } catch (const EDecodeCancelled&) {
    out.kind = Outcome::Cancelled;
  }
  return out;
}

struct Hostile {
  const char* name;
  std::vector<uint8_t> (*make)();
  bool cancelInChooser;  // for files that would take long if let through
  Outcome::Kind kind;
  int code;
  int width, height;  // what the chooser is told
};

const JpegLayout kGrey{16, 16, 1, 1, 1};
const JpegLayout kProgressive420{16, 16, 2, 2, 3, 0, 0, true};
const JpegLayout kProgressive422{16, 16, 2, 1, 3, 0, 0, true};
const JpegLayout kProgressive444{16, 16, 1, 1, 3, 0, 0, true};

const Hostile kHostile[] = {
    // 4.3 G pixels behind 300 bytes: refused before a row is decoded.
    {"header_only_65500_grey", [] { return HeaderOnly(65500, 65500, kGrey); }, false, Outcome::Refused,
     JERR_IMAGE_TOO_BIG, 65500, 65500},
    {"header_only_one_past_the_pixel_limit", [] { return HeaderOnly(16385, 16384, kGrey); }, false,
     Outcome::Refused, JERR_IMAGE_TOO_BIG, 16385, 16384},
    // Exactly at the limit: taken (and here abandoned at once).
    {"header_only_at_the_pixel_limit", [] { return HeaderOnly(16384, 16384, kGrey); }, true, Outcome::Cancelled, 0,
     16384, 16384},
    // Progressive files need the whole coefficient buffer before any row.
    {"progressive_13000_444", [] { return HeaderOnly(13000, 13000, kProgressive444); }, false, Outcome::Refused,
     JERR_NO_BACKING_STORE, 13000, 13000},
    {"progressive_13000_420", [] { return HeaderOnly(13000, 13000, kProgressive420); }, false, Outcome::Refused,
     JERR_NO_BACKING_STORE, 13000, 13000},
    {"progressive_12000x8000_444", [] { return HeaderOnly(12000, 8000, kProgressive444); }, false,
     Outcome::Refused, JERR_NO_BACKING_STORE, 12000, 8000},
    // A 12000 x 8000 photo as cameras and editors write it gets its memory.
    {"progressive_12000x8000_420", [] { return HeaderOnly(12000, 8000, kProgressive420); }, true,
     Outcome::Cancelled, 0, 12000, 8000},
    {"progressive_12000x8000_422", [] { return HeaderOnly(12000, 8000, kProgressive422); }, true,
     Outcome::Cancelled, 0, 12000, 8000},
    {"scans_500", [] { return ManyScans(500); }, false, Outcome::Decoded, 0, 16, 16},
    {"scans_501", [] { return ManyScans(501); }, false, Outcome::Refused, JERR_BAD_SCAN_SCRIPT, 16, 16},
    {"scans_20000", [] { return ManyScans(20000); }, false, Outcome::Refused, JERR_BAD_SCAN_SCRIPT, 16, 16},
    // Within the scan limit but large: abandoned on the first scan.
    {"scans_400_large", [] { return ManyScans(400, 2048); }, true, Outcome::Cancelled, 0, 2048, 2048},
};

class JpegHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(JpegHostile, RefusedOrTaken) {
  const Hostile& h = GetParam();
  const std::vector<uint8_t> file = h.make();
  const Outcome got = Try(file, h.cancelInChooser);
  EXPECT_EQ(got.kind, h.kind);
  EXPECT_EQ(got.code, h.code);
  // The size is shown even when the picture is refused.
  EXPECT_EQ(got.askedW, h.width);
  EXPECT_EQ(got.askedH, h.height);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegLimits, RefusalIsTheLoadersUndecodablePicture) {
  const std::vector<uint8_t> file = ManyScans(600);
  test::TempDir dir;
  dir.Write("scans.jpg", file);
  try {
    test::LoadJpegFile(dir.File("scans.jpg"), FullSize);
    ADD_FAILURE() << "decoded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "JPEG エラー #" + std::to_string(JERR_BAD_SCAN_SCRIPT));
  }
}

TEST(JpegLimits, LargeProgressivePhotoDecodes) {
  const std::vector<uint8_t> file = test::EncodeJpeg({1600, 1200, 2, 2, 3, 0, 0, true});
  const Bitmap b = DecodeJpegFitted(file.data(), file.size(), [](int, int) { return PictureSize{160, 120}; });
  EXPECT_EQ(b.Width(), 160);
  EXPECT_EQ(b.Height(), 120);
}

// ------------------------------------------------------------- cancelling

TEST(JpegCancel, FlagRaisedBeforeAnyRowStopsEveryKindOfFile) {
  const JpegLayout layouts[] = {
      {200, 120, 2, 2, 3},                 // baseline
      {200, 120, 2, 2, 3, 0, 0, true},     // progressive
      {200, 120, 1, 1, 1},                 // greyscale, quantised
      {1200, 1000, 2, 2, 3, 0, 1},         // restart markers: stripes
  };
  for (const JpegLayout& s : layouts) {
    const Outcome got = Try(test::EncodeJpeg(s), true);
    EXPECT_EQ(got.kind, Outcome::Cancelled) << s.width << "x" << s.height << " progressive " << s.progressive;
  }
  // Not raised: the same files decode.
  for (const JpegLayout& s : layouts) EXPECT_EQ(Try(test::EncodeJpeg(s), false).kind, Outcome::Decoded);
}

// The flag raised by another thread while the library is deep in a long
// decode (a header-only file at the pixel limit takes about a second).
TEST(JpegCancel, FlagRaisedDuringTheDecodeStopsIt) {
  const std::vector<uint8_t> file = HeaderOnly(16384, 16384, kGrey);
  std::atomic<bool> cancel{false};
  std::thread raiser;
  DecodeOptions options;
  options.cancel = &cancel;
  auto choose = [&](int, int) {
    raiser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      cancel = true;
    });
    return PictureSize{64, 64};
  };
  EXPECT_THROW(DecodeJpegFitted(file.data(), file.size(), choose, PixelFormat::Bgrx32, options), EDecodeCancelled);
  raiser.join();
}

TEST(BmpCancel, FlagRaisedBeforeAnyRowStopsTheDecode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // An 8-bit RLE file: one run a row, end of line, end of bitmap.
  std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 8, 0, 0, 0, 40, 0, 0, 0,
                              4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0};
  rle.resize(54, 0);
  rle[46] = 2;  // two colours
  for (uint8_t c : {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}) rle.push_back(c);
  for (uint8_t c : {4, 1, 0, 0, 4, 0, 0, 1}) rle.push_back(c);
  const Case cases[] = {
      {"24-bit", test::MakeBmp24(40, 30, [](int x, int y) { return static_cast<uint32_t>(x * 5 + y); })},
      {"rle8", rle},
  };
  for (const Case& c : cases) {
    std::atomic<bool> cancel{false};
    DecodeOptions options;
    options.cancel = &cancel;
    auto raise = [&](int w, int h) {
      cancel = true;
      return PictureSize{w, h};
    };
    EXPECT_THROW(DecodeBmpFitted(c.file.data(), c.file.size(), raise, PixelFormat::Bgrx32, options), EDecodeCancelled)
        << c.name;
    cancel = false;
    const Bitmap b = DecodeBmpFitted(c.file.data(), c.file.size(), FullSize, PixelFormat::Bgrx32, options);
    EXPECT_FALSE(b.Empty()) << c.name;
  }
}

// Writes the hostile files into the JPEG fuzzer's seed folder. Run by hand:
//   test_image --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST(JpegLimits, DISABLED_WriteFuzzSeeds) {
  const std::string dir = std::string(MIVREL_SOURCE_DIR) + "/fuzz/seeds/fuzz_jpeg/";
  test::WriteFile(dir + "scans_600.jpg", ManyScans(600));
  test::WriteFile(dir + "header_only_65500_grey.jpg", HeaderOnly(65500, 65500, kGrey));
  test::WriteFile(dir + "progressive_13000_444.jpg", HeaderOnly(13000, 13000, kProgressive444));
  test::WriteFile(dir + "restart_rows_420.jpg", test::EncodeJpeg({48, 40, 2, 2, 3, 0, 1}));
  auto cut = test::EncodeJpeg({48, 40, 2, 1, 3, 3, 0});
  cut.resize(cut.size() * 2 / 3);
  test::WriteFile(dir + "restart_mcus_422_cut.jpg", cut);
}

}  // namespace
}  // namespace mivrel
