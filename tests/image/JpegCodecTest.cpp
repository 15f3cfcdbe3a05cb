// The JPEG reader and writer against libjpeg-turbo's own command-line tools
// (djpeg, cjpeg), which run the same library with the same settings and so
// give the exact pixels and bytes expected.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "image/bmp/BmpCodec.h"
#include "base/Errors.h"
#include "image/jpeg/JpegCodec.h"
#include "image/Stretch.h"
#include "support/JpegFixtures.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"
#include "image/ImageErrors.h"

namespace mivrel {
namespace {

using test::ReadFile;
using test::TempDir;

// A picture with gradients, hard edges and noise, so every stage of the
// codec (DCT, subsampling, dither) shows in the output.
uint32_t TestPixel(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  const int noise = static_cast<int>(h >> 27) - 16;
  auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const uint32_t r = clamp(x * 2 + noise + ((x / 20 + y / 20) % 2 ? 60 : 0));
  const uint32_t g = clamp(y * 3 + noise);
  const uint32_t b = clamp(255 - x - y + noise);
  return (r << 16) | (g << 8) | b;
}

std::vector<uint8_t> MakePpm(int w, int h, uint32_t (*pixel)(int, int)) {
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y);
      out.push_back(static_cast<uint8_t>(c >> 16));
      out.push_back(static_cast<uint8_t>(c >> 8));
      out.push_back(static_cast<uint8_t>(c));
    }
  return out;
}

// A binary PGM or PPM as djpeg writes it, as 0xRRGGBB pixels.
struct Pnm {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Pnm ReadPnm(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  Pnm p;
  size_t pos = 2;
  auto number = [&]() {
    while (pos < bytes.size() && isspace(bytes[pos])) ++pos;
    int v = 0;
    while (pos < bytes.size() && isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
    return v;
  };
  const bool grey = bytes.size() > 2 && bytes[1] == '5';
  p.width = number();
  p.height = number();
  EXPECT_EQ(number(), 255);
  ++pos;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  const size_t need = n * (grey ? 1 : 3);
  if (bytes.size() < pos + need) {
    ADD_FAILURE() << path << " is short";
    return p;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = &bytes[pos + i * (grey ? 1 : 3)];
    p.pixels.push_back(grey ? s[0] * 0x010101u : (uint32_t{s[0]} << 16) | (s[1] << 8) | s[2]);
  }
  return p;
}

// First differing pixel, or "" when the bitmap equals the oracle's picture.
std::string Difference(const Bitmap& got, const Pnm& want) {
  if (got.Width() != want.width || got.Height() != want.height)
    return "size " + std::to_string(got.Width()) + "x" + std::to_string(got.Height()) + ", want " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (got.PixelRgb(x, y) != want.At(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d,%d): %06x, want %06x", x, y, got.PixelRgb(x, y), want.At(x, y));
        return buf;
      }
  return "";
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void Truncate(const std::string& path, double fraction) {
  std::vector<uint8_t> bytes = ReadFile(path);
  bytes.resize(static_cast<size_t>(bytes.size() * fraction));
  test::WriteFile(path, bytes);
}

constexpr int kW = 123, kH = 77;  // not a multiple of any MCU size

struct Variant {
  const char* name;
  const char* cjpegOptions;
  bool grey;
  double keep;  // fraction of the file kept; below 1 the file is cut short
};

const Variant kVariants[] = {
    {"420", "-sample 2x2", false, 1},
    {"444", "-sample 1x1", false, 1},
    {"422", "-sample 2x1", false, 1},
    {"440", "-sample 1x2", false, 1},
    {"411", "-sample 4x1", false, 1},
    {"rgb", "-rgb", false, 1},
    {"restart", "-restart 1", false, 1},
    {"optimized", "-optimize", false, 1},
    {"arithmetic", "-arithmetic", false, 1},
    {"progressive", "-progressive", false, 1},
    {"grey", "-grayscale", true, 1},
    {"grey_progressive", "-grayscale -progressive", true, 1},
    // Cut short: the library's warning is ignored and the rest filled in.
    // In a progressive file block smoothing then takes effect.
    {"truncated_420", "-sample 2x2", false, 0.6},
    {"truncated_progressive", "-progressive", false, 0.45},
    {"truncated_grey", "-grayscale", true, 0.5},
};

class JpegOracle : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const Variant& v = GetParam();
    dir_.Write("in.ppm", MakePpm(kW, kH, TestPixel));
    jpeg_ = dir_.File("in.jpg");
    ASSERT_EQ(test::Run(std::string("cjpeg -quality 85 ") + v.cjpegOptions + " -outfile " + Quoted(jpeg_) + " " +
                  Quoted(dir_.File("in.ppm"))),
              0);
    if (v.keep < 1) Truncate(jpeg_, v.keep);
    const std::string djpeg = v.grey ? "djpeg -dct float -colors 236 -onepass -dither fs -ppm"
                                     : "djpeg -dct float -ppm";
    // djpeg exits with 2 after a warning, as for a file cut short.
    const int status = test::Run(djpeg + " -outfile " + Quoted(dir_.File("want.pnm")) + " " + Quoted(jpeg_) + " 2>/dev/null");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (v.keep < 1 ? 2 : 0)) << status;
    want_ = ReadPnm(dir_.File("want.pnm"));
  }

  TempDir dir_;
  std::string jpeg_;
  Pnm want_;
};

TEST_P(JpegOracle, FullSizeDecodeEqualsDjpeg) {
  EXPECT_EQ(Difference(test::LoadJpegFile(jpeg_, FullSize), want_), "");
  const std::vector<uint8_t> bytes = ReadFile(jpeg_);
  EXPECT_EQ(Difference(DecodeJpegFitted(bytes.data(), bytes.size(), FullSize, PixelFormat::Bgr24), want_), "");
}

// The fitted picture is the full decode sampled at the target's pixel
// centres, whichever rows and columns the target keeps.
TEST_P(JpegOracle, FittedDecodeSamplesTheFullDecode) {
  // Targets that keep every row, isolated rows, and rows whole iMCU rows apart ({kW, 2}, {1, 1}).
  const PictureSize sizes[] = {{40, 25}, {1, 1}, {kW, 9}, {kW, 2}, {7, kH}, {250, 160}, {61, 38}};
  for (const PictureSize s : sizes) {
    for (PixelFormat format : {PixelFormat::Bgrx32, PixelFormat::Bgr24}) {
      int askedW = 0, askedH = 0;
      const Bitmap got = test::LoadJpegFile(
          jpeg_, [&](int w, int h) { askedW = w; askedH = h; return s; }, format);
      EXPECT_EQ(askedW, kW);
      EXPECT_EQ(askedH, kH);
      ASSERT_EQ(got.Width(), s.width);
      ASSERT_EQ(got.Height(), s.height);
      ASSERT_EQ(got.Format(), format);
      EXPECT_EQ(test::NotOpaque(got), "") << s.width << "x" << s.height;
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          ASSERT_EQ(got.PixelRgb(x, y), want_.At(SampleIndex(x, s.width, kW), SampleIndex(y, s.height, kH)))
              << s.width << "x" << s.height << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegOracle, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, EmptyTargetStillReadsTheWholeFile) {
  TempDir dir;
  dir.Write("in.ppm", MakePpm(kW, kH, TestPixel));
  ASSERT_EQ(test::Run("cjpeg -outfile " + Quoted(dir.File("in.jpg")) + " " + Quoted(dir.File("in.ppm"))), 0);
  const Bitmap b = test::LoadJpegFile(dir.File("in.jpg"), [](int, int) { return PictureSize{0, 0}; });
  EXPECT_TRUE(b.Empty());
}

// ----------------------------------------------------------------- failures

// Bytes of a small valid baseline file, to break in chosen places.
std::vector<uint8_t> SmallJpeg() {
  TempDir dir;
  dir.Write("in.ppm", MakePpm(16, 16, TestPixel));
  if (test::Run("cjpeg -outfile " + Quoted(dir.File("in.jpg")) + " " + Quoted(dir.File("in.ppm"))) != 0) return {};
  return ReadFile(dir.File("in.jpg"));
}

size_t FindMarker(const std::vector<uint8_t>& b, uint8_t marker) {
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == marker) return i;
  ADD_FAILURE() << "no marker " << int{marker};
  return 0;
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> (*make)();
  int code;
  bool headerReads;  // the size is known before the error
};

const BadFile kBadFiles[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }, JERR_INPUT_EMPTY, false},
    {"text",
     [] {
       const std::string t = "This is a plain text file.\r\nNot a picture.\r\n";
       return std::vector<uint8_t>(t.begin(), t.end());
     },
     JERR_NO_SOI, false},
    {"only_soi", [] { return std::vector<uint8_t>{0xFF, 0xD8}; }, JERR_NO_IMAGE, false},
    {"zero_width",
     [] {
       auto b = SmallJpeg();
       const size_t sof = FindMarker(b, 0xC0);
       b[sof + 7] = 0;  // width, high and low byte
       b[sof + 8] = 0;
       return b;
     },
     JERR_EMPTY_IMAGE, false},
    {"twelve_bit",
     [] {
       auto b = SmallJpeg();
       b[FindMarker(b, 0xC0) + 4] = 12;
       return b;
     },
     JERR_BAD_PRECISION, false},
    {"cut_in_header",
     [] {
       auto b = SmallJpeg();
       // Inside the first Huffman table: the end-of-image marker the library
       // puts in place of the missing bytes makes the table invalid.
       b.resize(FindMarker(b, 0xC4) + 10);
       return b;
     },
     JERR_BAD_HUFF_TABLE, false},
    {"undefined_quant_table",
     [] {
       auto b = SmallJpeg();
       b[FindMarker(b, 0xC0) + 12] = 3;  // first component's table number
       return b;
     },
     JERR_NO_QUANT_TABLE, true},
};

class JpegBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(JpegBadFile, RaisesEJpegWithTheLibrarysNumber) {
  const BadFile& f = GetParam();
  const std::vector<uint8_t> bytes = f.make();
  TempDir dir;
  dir.Write("bad.jpg", bytes);
  const std::string message = "JPEG エラー #" + std::to_string(f.code);
  for (bool fromFile : {true, false}) {
    bool asked = false;
    auto choose = [&](int w, int h) { asked = true; return PictureSize{w, h}; };
    try {
      if (fromFile)
        test::LoadJpegFile(dir.File("bad.jpg"), choose);
      else
        DecodeJpegFitted(bytes.data(), bytes.size(), choose);
      ADD_FAILURE() << "no error, from file " << fromFile;
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), f.code) << "from file " << fromFile;
      EXPECT_EQ(e.Message(), message);
      const EInvalidGraphic& asGraphic = e;  // what the slide loader catches
      EXPECT_STREQ(asGraphic.what(), message.c_str());
    }
    EXPECT_EQ(asked, f.headerReads) << "from file " << fromFile;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecode, MissingFileIsAnOpenErrorNotAnInvalidPicture) {
  TempDir dir;
  EXPECT_THROW(test::LoadJpegFile(dir.File("none.jpg"), FullSize), EFOpenError);
}

TEST(JpegDecode, ChooserErrorPassesThroughUnchanged) {
  const std::vector<uint8_t> bytes = SmallJpeg();
  try {
    DecodeJpegFitted(bytes.data(), bytes.size(), [](int, int) -> PictureSize { throw EInvalidGraphic("too big"); });
    ADD_FAILURE() << "no error";
  } catch (const EJPEG&) {
    ADD_FAILURE() << "became a library error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "too big");
  }
}

// ------------------------------------------------------------ four components

// Writes a CMYK (or YCCK) file with libjpeg itself: cjpeg reads no CMYK.
// Flat 16x16 blocks aligned to the MCUs come back nearly exactly.
std::vector<uint8_t> EncodeFourComponent(int w, int h, const std::vector<uint32_t>& cmykBlocks, bool adobeMarker,
                                         bool ycck) {
  test::JpegLayout layout{w, h, 1, 1, 4};
  layout.quality = 100;
  layout.adobeMarker = adobeMarker;
  layout.ycck = ycck;
  const int blocksPerRow = w / 16;
  return test::EncodeJpeg(layout, [&](int y, uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = cmykBlocks[(y / 16 * blocksPerRow + x / 16) % cmykBlocks.size()];
      for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }
  });
}

// Inks as 0xCCMMYYKK; 255 is full ink.
const std::vector<uint32_t> kInks = {
    0x00000000,  // white paper
    0xFF000000,  // cyan
    0x00FF0000,  // magenta
    0x0000FF00,  // yellow
    0x000000FF,  // black
    0x80402010,  // a mixture
    0x20C0FF40,
};

uint32_t ExpectedRgb(uint32_t ink) {
  const int k = 255 - static_cast<int>(ink & 0xFF);
  auto channel = [&](int shift) {
    const int v = 255 - static_cast<int>((ink >> shift) & 0xFF);
    return static_cast<uint32_t>((v * k + 127) / 255);
  };
  return (channel(24) << 16) | (channel(16) << 8) | channel(8);
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s <= 16; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

TEST(JpegFourComponent, InksBecomeTheirColours) {
  struct Case {
    const char* name;
    bool adobe, ycck;
  };
  // With an Adobe marker the file holds inverted values (0 is full ink), as
  // Adobe's programs write them; without one, plain inks.
  const Case cases[] = {{"adobe_cmyk", true, false}, {"adobe_ycck", true, true}, {"plain_cmyk", false, false}};
  const int w = 16 * static_cast<int>(kInks.size()), h = 16;
  for (const Case& cs : cases) {
    std::vector<uint32_t> stored = kInks;
    if (cs.adobe)
      for (uint32_t& v : stored) v = ~v;
    const std::vector<uint8_t> file = EncodeFourComponent(w, h, stored, cs.adobe, cs.ycck);
    const Bitmap b = DecodeJpegFitted(file.data(), file.size(), FullSize);
    ASSERT_EQ(b.Width(), w);
    for (size_t i = 0; i < kInks.size(); ++i) {
      const int x = static_cast<int>(i) * 16 + 8;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s ink %08x: got %06x want %06x", cs.name, kInks[i], b.PixelRgb(x, 8),
                    ExpectedRgb(kInks[i]));
      EXPECT_TRUE(Near(b.PixelRgb(x, 8), ExpectedRgb(kInks[i]), 3)) << buf;
    }
  }
}

// djpeg turns Adobe CMYK into RGB by the same rule; on a noisy picture the
// two agree to the last bit.
TEST(JpegFourComponent, AdobeCmykEqualsDjpeg) {
  std::vector<uint32_t> noisy;
  for (int i = 0; i < 64; ++i) noisy.push_back(TestPixel(i * 7, i * 3) << 8 | TestPixel(i, 2 * i) >> 16);
  const std::vector<uint8_t> file = EncodeFourComponent(128, 64, noisy, true, false);
  TempDir dir;
  dir.Write("cmyk.jpg", file);
  ASSERT_EQ(test::Run("djpeg -dct float -ppm -outfile " + Quoted(dir.File("want.ppm")) + " " +
                Quoted(dir.File("cmyk.jpg"))),
            0);
  const Pnm want = ReadPnm(dir.File("want.ppm"));
  EXPECT_EQ(Difference(test::LoadJpegFile(dir.File("cmyk.jpg"), FullSize), want), "");
  // Fitted: the four-component rows go through the same sampling.
  for (const PictureSize s : {PictureSize{128, 3}, PictureSize{5, 64}}) {
    const Bitmap got = DecodeJpegFitted(file.data(), file.size(), [&](int, int) { return s; });
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        ASSERT_EQ(got.PixelRgb(x, y), want.At(SampleIndex(x, s.width, 128), SampleIndex(y, s.height, 64))) << x << "," << y;
  }
}

// ------------------------------------------------------------------ encoder

Bitmap MakeBitmap(int w, int h, PixelFormat format, uint32_t (*pixel)(int, int)) {
  Bitmap b(w, h, format);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = b.ScanLine(y);
    for (int x = 0; x < w; ++x, d += b.BytesPerPixel()) {
      const uint32_t c = pixel(x, y);
      d[0] = static_cast<uint8_t>(c);
      d[1] = static_cast<uint8_t>(c >> 8);
      d[2] = static_cast<uint8_t>(c >> 16);
      if (format == PixelFormat::Bgrx32) d[3] = 0xA5;  // unused byte must not matter
    }
  }
  return b;
}

uint32_t SmoothPixel(int x, int y) {
  return (static_cast<uint32_t>(x * 2) << 16) | (static_cast<uint32_t>(y * 3) << 8) |
         static_cast<uint32_t>(200 - x / 2);
}

// cjpeg reading the same pixels with the same settings writes the same file,
// headers included, whether it reads them from the program's own BMP file,
// an independently built one or a PPM file.
TEST(JpegEncode, EqualsCjpegByteForByte) {
  TempDir dir;
  const Bitmap picture = MakeBitmap(kW, kH, PixelFormat::Bgr24, TestPixel);
  dir.Write("ours.bmp", EncodeBmp24(picture));
  dir.Write("built.bmp", test::MakeBmp24(kW, kH, TestPixel));
  dir.Write("in.ppm", MakePpm(kW, kH, TestPixel));
  std::vector<std::vector<uint8_t>> fromCjpeg;
  for (const char* input : {"ours.bmp", "built.bmp", "in.ppm"}) {
    const std::string out = dir.File(std::string(input) + ".jpg");
    ASSERT_EQ(test::Run("cjpeg -quality 90 -dct float -baseline -outfile " + Quoted(out) + " " +
                        Quoted(dir.File(input))),
              0);
    fromCjpeg.push_back(ReadFile(out));
  }
  EXPECT_EQ(fromCjpeg[1], fromCjpeg[0]);
  EXPECT_EQ(fromCjpeg[2], fromCjpeg[0]);
  EXPECT_EQ(EncodeJpeg(picture), fromCjpeg[0]) << "24-bit picture";
  EXPECT_EQ(EncodeJpeg(MakeBitmap(kW, kH, PixelFormat::Bgrx32, TestPixel)), fromCjpeg[0]) << "32-bit picture";
}

TEST(JpegEncode, HeaderIsBaselineJfifYCbCr420) {
  const std::vector<uint8_t> file = EncodeJpeg(MakeBitmap(kW, kH, PixelFormat::Bgrx32, TestPixel));
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  EXPECT_TRUE(d.saw_JFIF_marker);
  EXPECT_FALSE(d.saw_Adobe_marker);
  EXPECT_FALSE(d.progressive_mode);
  EXPECT_FALSE(d.arith_code);
  EXPECT_EQ(d.jpeg_color_space, JCS_YCbCr);
  ASSERT_EQ(d.num_components, 3);
  EXPECT_EQ(d.comp_info[0].h_samp_factor, 2);
  EXPECT_EQ(d.comp_info[0].v_samp_factor, 2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(d.comp_info[i].h_samp_factor, 1);
    EXPECT_EQ(d.comp_info[i].v_samp_factor, 1);
  }
  EXPECT_EQ(d.restart_interval, 0u);
  // Quality 90 scales the standard luminance table's 16 to 3.
  ASSERT_NE(d.quant_tbl_ptrs[0], nullptr);
  EXPECT_EQ(d.quant_tbl_ptrs[0]->quantval[0], 3);
  jpeg_destroy_decompress(&d);
}

TEST(JpegEncode, DecodesBackCloseToThePicture) {
  for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
    const Bitmap picture = MakeBitmap(kW, kH, format, SmoothPixel);
    const std::vector<uint8_t> file = EncodeJpeg(picture);
    const Bitmap back = DecodeJpegFitted(file.data(), file.size(), FullSize);
    ASSERT_EQ(back.Width(), kW);
    ASSERT_EQ(back.Height(), kH);
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int s = 0; s <= 16; s += 8)
          worst = std::max(worst, std::abs(static_cast<int>((back.PixelRgb(x, y) >> s) & 0xFF) -
                                           static_cast<int>((SmoothPixel(x, y) >> s) & 0xFF)));
    EXPECT_LE(worst, 6) << "format " << static_cast<int>(format);
  }
}

TEST(JpegEncode, EmptyPictureIsALibraryError) {
  try {
    EncodeJpeg(Bitmap());
    ADD_FAILURE() << "no error";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Code(), JERR_EMPTY_IMAGE);
  }
}

}  // namespace
}  // namespace mivrel
