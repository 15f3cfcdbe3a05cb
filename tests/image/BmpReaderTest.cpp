// The BMP reader against files built byte by byte here: every variant it
// takes, with the pixels expected, and a table of broken files, each refused
// for its own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/bmp/BmpCodec.h"
#include "image/bmp/BmpFormat.h"
#include "base/Errors.h"
#include "image/Stretch.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"
#include "image/ImageErrors.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint32_t>>;  // top row first

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00,
                   kBlue = 0x0000FF;

void Put16(Bytes& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(Bytes& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void Set32(Bytes& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// The fields of a file to build; the defaults make a valid 1 by 1 24-bit file
// once `data` is given.
struct BmpLayout {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down
  uint32_t planes = 1;
  uint32_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB, all written
  std::vector<uint32_t> masks;    // after a 40-byte header, inside a longer one
  size_t gap = 0;                 // spare bytes before the pixel data
  int64_t dataOffset = -1;        // -1: where the data really starts
  Bytes data;
};

Bytes Build(const BmpLayout& s) {
  Bytes v = {'B', 'M'};
  Put32(v, 0);  // file size, set below
  Put32(v, 0);
  Put32(v, 0);  // data offset, set below
  if (s.headerSize == 12) {
    Put32(v, 12);
    Put16(v, static_cast<uint32_t>(s.width));
    Put16(v, static_cast<uint32_t>(s.height));
    Put16(v, s.planes);
    Put16(v, s.bitCount);
  } else {
    Put32(v, s.headerSize);
    Put32(v, static_cast<uint32_t>(s.width));
    Put32(v, static_cast<uint32_t>(s.height));
    Put16(v, s.planes);
    Put16(v, s.bitCount);
    Put32(v, s.compression);
    Put32(v, static_cast<uint32_t>(s.data.size()));
    Put32(v, 2835);
    Put32(v, 2835);
    Put32(v, s.colorsUsed);
    Put32(v, 0);
    if (s.headerSize > 40)
      for (uint32_t m : s.masks) Put32(v, m);
    while (v.size() < 14 + s.headerSize) v.push_back(0);
    if (s.headerSize == 40)
      for (uint32_t m : s.masks) Put32(v, m);
  }
  for (uint32_t c : s.palette) {
    v.push_back(c & 0xFF);
    v.push_back((c >> 8) & 0xFF);
    v.push_back((c >> 16) & 0xFF);
    if (s.headerSize != 12) v.push_back(0);
  }
  v.insert(v.end(), s.gap, 0xEE);
  Set32(v, 10, static_cast<uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<int64_t>(v.size())));
  v.insert(v.end(), s.data.begin(), s.data.end());
  Set32(v, 2, static_cast<uint32_t>(v.size()));
  return v;
}

// Packs rows of values (palette indices, 16- or 32-bit pixels, or 0xRRGGBB at
// 24 bits) as stored: padded to 4 bytes, bottom row first unless top-down.
Bytes Pack(int bitCount, const Rows& rows, bool topDown = false) {
  Bytes out;
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[topDown ? k : rows.size() - 1 - k];
    Bytes r;
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t px : row) {
      if (bitCount < 8) {
        acc = acc << bitCount | px;
        bits += bitCount;
        if (bits == 8) {
          r.push_back(static_cast<uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      } else if (bitCount == 8) {
        r.push_back(static_cast<uint8_t>(px));
      } else if (bitCount == 16) {
        Put16(r, px);
      } else if (bitCount == 24) {
        r.push_back(px & 0xFF);
        r.push_back((px >> 8) & 0xFF);
        r.push_back((px >> 16) & 0xFF);
      } else {
        Put32(r, px);
      }
    }
    if (bits) r.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    while (r.size() % 4) r.push_back(0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Rows PixelsOf(const Bitmap& b) {
  Rows rows(b.Height(), std::vector<uint32_t>(b.Width()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) rows[y][x] = b.PixelRgb(x, y);
  return rows;
}

Bitmap DecodeFull(const Bytes& file, PixelFormat format = PixelFormat::Bgrx32) {
  return DecodeBmpFitted(file.data(), file.size(), FullSize, format);
}

std::vector<uint32_t> Greys16() {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 16; ++i) p.push_back(i * 0x111111);
  return p;
}

// ---------------------------------------------------------------------------
// Files the reader takes.

struct Good {
  const char* name;
  Bytes file;
  Rows expected;
};

std::vector<Good> GoodFiles() {
  std::vector<Good> g;
  const uint32_t c0 = 0x123456, c1 = 0xABCDEF;
  {
    BmpLayout s;
    s.width = 9, s.height = 2, s.bitCount = 1, s.colorsUsed = 2, s.palette = {c0, c1};
    s.data = Pack(1, {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {0, 1, 1, 1, 1, 1, 1, 1, 0}});
    g.push_back({"Bits1OddWidth", Build(s),
                 {{c1, c0, c0, c1, c1, c0, c1, c0, c1}, {c0, c1, c1, c1, c1, c1, c1, c1, c0}}});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 2, s.bitCount = 1, s.palette = {kWhite, kBlack};
    s.data = Pack(1, {{0, 1, 0}, {1, 1, 0}});
    g.push_back({"Bits1FullTableWhenCountIsZero", Build(s), {{kWhite, kBlack, kWhite}, {kBlack, kBlack, kWhite}}});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 1, s.bitCount = 1, s.colorsUsed = 1, s.palette = {kRed};
    s.data = Pack(1, {{0, 1}});
    g.push_back({"Bits1ShortTableIndexOneIsBlack", Build(s), {{kRed, kBlack}}});
  }
  {
    BmpLayout s;
    s.width = 5, s.height = 2, s.bitCount = 4, s.colorsUsed = 3, s.palette = {kRed, kGreen, kBlue};
    s.data = Pack(4, {{0, 1, 2, 3, 15}, {2, 2, 1, 0, 0}});
    g.push_back({"Bits4OddWidthShortTable", Build(s),
                 {{kRed, kGreen, kBlue, kBlack, kBlack}, {kBlue, kBlue, kGreen, kRed, kRed}}});
  }
  {
    BmpLayout s;
    s.width = 4, s.height = 1, s.bitCount = 4, s.palette = Greys16();
    s.data = Pack(4, {{15, 0, 7, 8}});
    g.push_back({"Bits4FullTable", Build(s), {{0xFFFFFF, 0x000000, 0x777777, 0x888888}}});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 2, s.bitCount = 8;
    for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(i << 16 | (255 - i) << 8 | i / 2);
    s.data = Pack(8, {{0, 128, 255}, {1, 2, 254}});
    g.push_back({"Bits8FullTable", Build(s),
                 {{0x00FF00, 0x807F40, 0xFF007F}, {0x01FE00, 0x02FD01, 0xFE017F}}});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 1, s.bitCount = 8, s.colorsUsed = 2, s.palette = {kWhite, kBlue};
    s.data = Pack(8, {{1, 0, 200}});
    g.push_back({"Bits8IndexPastShortTableIsBlack", Build(s), {{kBlue, kWhite, kBlack}}});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 2, s.bitCount = 16;
    s.data = Pack(16, {{0x7C00, 0x03E0, 0x801F}, {0x7FFF, 0x0000, 0x4210}});
    g.push_back({"Bits16Default555TopBitIgnored", Build(s),
                 {{kRed, kGreen, kBlue}, {kWhite, kBlack, 0x848484}}});
  }
  {
    BmpLayout s;
    s.width = 5, s.height = 1, s.bitCount = 16, s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
    s.data = Pack(16, {{0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0841}});
    g.push_back({"Bits16BitFields565AfterHeader", Build(s), {{kRed, kGreen, kBlue, kWhite, 0x080808}}});
  }
  {
    BmpLayout s;
    s.headerSize = 56, s.width = 2, s.height = 1, s.bitCount = 16, s.compression = 3;
    s.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    s.data = Pack(16, {{0x0ABC, 0xFF00}});
    g.push_back({"Bits16BitFieldsInsideV3Header", Build(s), {{0xAABBCC, kRed}}});
  }
  const Rows colours5x3 = {{kRed, kGreen, kBlue, c0, c1},
                           {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F},
                           {kWhite, kBlack, kWhite, kBlack, kWhite}};
  {
    BmpLayout s;
    s.width = 5, s.height = 3, s.bitCount = 24, s.data = Pack(24, colours5x3);
    g.push_back({"Bits24OddWidthBottomUp", Build(s), colours5x3});
  }
  {
    BmpLayout s;
    s.width = 5, s.height = -3, s.bitCount = 24, s.data = Pack(24, colours5x3, true);
    g.push_back({"Bits24TopDown", Build(s), colours5x3});
  }
  {
    BmpLayout s;
    s.width = 5, s.height = 3, s.bitCount = 24, s.gap = 10, s.data = Pack(24, colours5x3);
    g.push_back({"Bits24DataAfterGap", Build(s), colours5x3});
  }
  {
    // A colour table on a deep picture is only a hint for the display; skipped.
    BmpLayout s;
    s.width = 5, s.height = 3, s.bitCount = 24, s.colorsUsed = 2, s.palette = {kRed, kGreen};
    s.data = Pack(24, colours5x3);
    g.push_back({"Bits24WithSpareColourTable", Build(s), colours5x3});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 2, s.bitCount = 32;
    s.data = Pack(32, {{0xFF123456, 0x00ABCDEF, 0x00FF0000}, {0, 0x00FFFFFF, 0x000000FF}});
    g.push_back({"Bits32DefaultAlphaIgnored", Build(s), {{c0, c1, kRed}, {kBlack, kWhite, kBlue}}});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 1, s.bitCount = 32, s.compression = 3;
    s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    s.data = Pack(32, {{0x00332211, 0xFF0000FF}});
    g.push_back({"Bits32BitFieldsSwappedBytes", Build(s), {{0x112233, kRed}}});
  }
  {
    BmpLayout s;
    s.width = 1, s.height = 1, s.bitCount = 32, s.compression = 3;
    s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    s.data = Pack(32, {{0x3FF00000 | 0x200 << 10 | 0x004}});
    g.push_back({"Bits32BitFields10BitChannels", Build(s), {{0xFF8001}}});
  }
  {
    BmpLayout s;
    s.headerSize = 124, s.width = 2, s.height = -2, s.bitCount = 32, s.compression = 3;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    s.data = Pack(32, {{0x00ABCDEF, 0x00010203}, {0x00FFFFFF, 0}}, true);
    g.push_back({"Bits32BitFieldsV5HeaderTopDown", Build(s), {{c1, 0x010203}, {kWhite, kBlack}}});
  }
  {
    BmpLayout s;
    s.headerSize = 12, s.width = 2, s.height = 2, s.bitCount = 8;
    for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(i * 0x010101);
    s.data = Pack(8, {{0, 255}, {0x80, 0x7F}});
    g.push_back({"CoreHeader8Bits3ByteTable", Build(s), {{kBlack, kWhite}, {0x808080, 0x7F7F7F}}});
  }
  {
    BmpLayout s;
    s.headerSize = 12, s.width = 3, s.height = 1, s.bitCount = 1, s.palette = {kWhite, kBlack};
    s.data = Pack(1, {{1, 0, 1}});
    g.push_back({"CoreHeader1Bit", Build(s), {{kBlack, kWhite, kBlack}}});
  }
  {
    BmpLayout s;
    s.headerSize = 12, s.width = 1, s.height = 2, s.bitCount = 24;
    s.data = Pack(24, {{c0}, {c1}});
    g.push_back({"CoreHeader24Bits", Build(s), {{c0}, {c1}}});
  }
  {
    // Bottom row: a run, an odd absolute run (padded), end of line. Next row:
    // a run, then a delta that leaves it and lands in the row above at x 4,
    // where a run goes past the right edge. Top row: an even absolute run,
    // end of bitmap. Pixels never set are black.
    BmpLayout s;
    s.width = 6, s.height = 4, s.bitCount = 8, s.compression = 1, s.colorsUsed = 4;
    s.palette = {kRed, kGreen, kBlue, kWhite};
    s.data = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0,  //
              2, 2, 0, 2, 2, 1,              //
              4, 3, 0, 0,                    //
              0, 4, 0, 1, 2, 3, 0, 1};
    const uint32_t R = kRed, G = kGreen, B = kBlue, W = kWhite, K = kBlack;
    g.push_back({"Rle8EveryEscape", Build(s),
                 {{R, G, B, W, K, K}, {K, K, K, K, W, W}, {B, B, K, K, K, K}, {G, G, G, B, W, G}}});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 2, s.bitCount = 8, s.compression = 1, s.colorsUsed = 2, s.palette = {kRed, kGreen};
    s.data = {2, 1};
    g.push_back({"Rle8DataEndsBetweenCommands", Build(s), {{kBlack, kBlack}, {kGreen, kGreen}}});
  }
  {
    BmpLayout s;
    s.width = 2, s.height = 2, s.bitCount = 8, s.compression = 1, s.colorsUsed = 2, s.palette = {kRed, kGreen};
    s.data = {1, 1, 0, 2, 0, 5, 2, 0, 0, 9};
    g.push_back({"Rle8DeltaPastTopEndsPicture", Build(s), {{kBlack, kBlack}, {kGreen, kBlack}}});
  }
  {
    // Bytes after the last line are never read, even a cut-off command.
    BmpLayout s;
    s.width = 2, s.height = 1, s.bitCount = 8, s.compression = 1, s.colorsUsed = 2, s.palette = {kRed, kGreen};
    s.data = {1, 0, 1, 9, 0, 0, 0, 5};
    g.push_back({"Rle8BytesAfterLastLineIgnored", Build(s), {{kRed, kBlack}}});
  }
  {
    BmpLayout s;
    s.width = 3, s.height = 1, s.bitCount = 8, s.compression = 1, s.colorsUsed = 2, s.palette = {kRed, kGreen};
    s.data = {1, 1, 1, 9, 1, 0, 0, 1};
    g.push_back({"Rle8IndexPastTableIsBlack", Build(s), {{kGreen, kBlack, kRed}}});
  }
  {
    // Bottom row: a two-colour run, an absolute run of 5 (3 bytes, padded),
    // end of line. Middle: an absolute run of 3 (2 bytes, no pad), a delta
    // right by one, a run. Top: a run of 9 clipped to the width of 7.
    BmpLayout s;
    s.width = 7, s.height = 3, s.bitCount = 4, s.compression = 2, s.palette = Greys16();
    s.data = {2, 0x12, 0, 5, 0x67, 0x89, 0xA0, 0, 0, 0,  //
              0, 3, 0x34, 0x50, 0, 2, 1, 0, 3, 0xFE, 0, 0,  //
              9, 0x21, 0, 1};
    auto q = [](uint32_t i) { return i * 0x111111; };
    g.push_back({"Rle4EveryEscape", Build(s),
                 {{q(2), q(1), q(2), q(1), q(2), q(1), q(2)},
                  {q(3), q(4), q(5), kBlack, q(15), q(14), q(15)},
                  {q(1), q(2), q(6), q(7), q(8), q(9), q(10)}}});
  }
  return g;
}

void PrintTo(const Good& c, std::ostream* os) { *os << c.name; }

class GoodFile : public ::testing::TestWithParam<Good> {};

TEST_P(GoodFile, DecodesFromMemoryAndFileInBothFormats) {
  const Good& c = GetParam();
  EXPECT_EQ(PixelsOf(DecodeFull(c.file)), c.expected);
  EXPECT_EQ(test::NotOpaque(DecodeFull(c.file)), "");
  EXPECT_EQ(PixelsOf(DecodeFull(c.file, PixelFormat::Bgr24)), c.expected);
  test::TempDir dir;
  dir.Write("a.bmp", c.file);
  int calls = 0;
  const Bitmap loaded = test::LoadBmpFile(dir.File("a.bmp"), [&](int w, int h) {
    ++calls;
    EXPECT_EQ(w, static_cast<int>(c.expected[0].size()));
    EXPECT_EQ(h, static_cast<int>(c.expected.size()));
    return FullSize(w, h);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(PixelsOf(loaded), c.expected);
}

// Decoding straight into a smaller or larger target gives what stretching the
// full picture gives (two-colour pictures shrink by their own rule, below).
TEST_P(GoodFile, FittedDecodeEqualsStretchOfFullPicture) {
  const Good& c = GetParam();
  const Bitmap full = DecodeFull(c.file);
  const int w = full.Width(), h = full.Height();
  const bool mono = (c.file[14] == 12 ? c.file[24] : c.file[28]) == 1;
  const PictureSize sizes[] = {{w * 3, h * 2}, {w + 1, h + 1}, {1, 1}, {std::max(1, w / 2), h * 3},
                               {w * 2, std::max(1, h / 2)}};
  for (const PictureSize& t : sizes) {
    if (mono && (t.width < w || t.height < h)) continue;
    Bitmap want(t.width, t.height, PixelFormat::Bgrx32);
    test::StretchInto(want, full);
    const Bitmap got = DecodeBmpFitted(c.file.data(), c.file.size(), [&](int, int) { return t; });
    EXPECT_EQ(PixelsOf(got), PixelsOf(want)) << t.width << " x " << t.height;
    EXPECT_EQ(test::NotOpaque(got), "") << t.width << " x " << t.height;
  }
}

INSTANTIATE_TEST_SUITE_P(Bmp, GoodFile, ::testing::ValuesIn(GoodFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files the reader refuses, each with the fault that must be named.

struct Bad {
  const char* name;
  Bytes file;
  bmp::Fault fault;
};

BmpLayout Valid24() {
  BmpLayout s;
  s.width = 2, s.height = 2, s.data = Pack(24, {{kRed, kGreen}, {kBlue, kWhite}});
  return s;
}

BmpLayout Valid8() {
  BmpLayout s;
  s.width = 2, s.height = 2, s.bitCount = 8, s.colorsUsed = 2, s.palette = {kRed, kGreen};
  s.data = Pack(8, {{0, 1}, {1, 0}});
  return s;
}

BmpLayout Rle8(Bytes data) {
  BmpLayout s = Valid8();
  s.compression = 1, s.data = std::move(data);
  return s;
}

template <class Edit>
Bytes With(BmpLayout s, Edit edit) {
  edit(s);
  return Build(s);
}

std::vector<Bad> BadFiles() {
  using F = bmp::Fault;
  std::vector<Bad> b;
  const Bytes good = Build(Valid24());
  auto cut = [](Bytes v, size_t n) { v.resize(n); return v; };
  auto patch32 = [](Bytes v, size_t at, uint32_t x) { Set32(v, at, x); return v; };

  b.push_back({"OneByteFile", {'B'}, F::kShortHeader});
  b.push_back({"EndsInFileHeader", cut(good, 10), F::kShortHeader});
  b.push_back({"EndsInInfoHeader", cut(good, 40), F::kShortHeader});
  b.push_back({"HeaderSizeLargerThanFile", patch32(good, 14, 0xFFFFFFF0), F::kShortHeader});
  b.push_back({"MasksCutOff", cut(With(Valid24(), [](BmpLayout& s) {
                 s.bitCount = 16, s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
                 s.data.clear();
               }), 60), F::kShortHeader});
  {
    Bytes v = good;
    v[1] = 'A';
    b.push_back({"SignatureBA", v, F::kBadSignature});
  }
  {
    Bytes text(80, 'x');
    b.push_back({"TextFile", text, F::kBadSignature});
  }
  b.push_back({"HeaderSize16", patch32(good, 14, 16), F::kBadHeaderSize});
  b.push_back({"BitFieldsWithHeaderOf44",
               With(Valid24(), [](BmpLayout& s) { s.headerSize = 44, s.bitCount = 16, s.compression = 3; }),
               F::kBadHeaderSize});
  b.push_back({"PlanesZero", With(Valid24(), [](BmpLayout& s) { s.planes = 0; }), F::kBadPlanes});
  b.push_back({"PlanesTwo", With(Valid24(), [](BmpLayout& s) { s.planes = 2; }), F::kBadPlanes});
  b.push_back({"CorePlanesTwo", With(Valid24(), [](BmpLayout& s) { s.headerSize = 12, s.planes = 2; }), F::kBadPlanes});
  for (uint32_t bits : {0u, 2u, 15u, 48u, 64u})
    b.push_back({bits == 0 ? "Bits0" : bits == 2 ? "Bits2" : bits == 15 ? "Bits15" : bits == 48 ? "Bits48" : "Bits64",
                 With(Valid24(), [bits](BmpLayout& s) { s.bitCount = bits; }), F::kBadBitCount});
  b.push_back({"CompressionJpeg", With(Valid24(), [](BmpLayout& s) { s.compression = 4; }), F::kBadCompression});
  b.push_back({"CompressionAlphaBitFields",
               With(Valid24(), [](BmpLayout& s) { s.bitCount = 32, s.compression = 6; }), F::kBadCompression});
  b.push_back({"Rle8On4Bits", With(Valid8(), [](BmpLayout& s) { s.bitCount = 4, s.compression = 1; }),
               F::kBadCompression});
  b.push_back({"Rle4On8Bits", With(Valid8(), [](BmpLayout& s) { s.compression = 2; }), F::kBadCompression});
  b.push_back({"BitFieldsOn24Bits", With(Valid24(), [](BmpLayout& s) {
                 s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF};
               }), F::kBadCompression});
  b.push_back({"NegativeWidth", With(Valid24(), [](BmpLayout& s) { s.width = -2; }), F::kBadDimensions});
  b.push_back({"HeightIntMinHasNoPositive", With(Valid24(), [](BmpLayout& s) { s.height = INT32_MIN; }),
               F::kBadDimensions});
  b.push_back({"TopDownRle", With(Rle8({0, 1}), [](BmpLayout& s) { s.height = -2; }), F::kTopDownRle});
  b.push_back({"RleWiderThanLimit", With(Rle8({0, 1}), [](BmpLayout& s) { s.width = 40000; }), F::kRleTooLarge});
  b.push_back({"RleTallerThanLimit", With(Rle8({0, 1}), [](BmpLayout& s) { s.height = 0x7FFFFFFF; }),
               F::kRleTooLarge});
  b.push_back({"MaskWithGap", With(Valid24(), [](BmpLayout& s) {
                 s.bitCount = 16, s.compression = 3, s.masks = {0xF801, 0x07E0, 0x001F};
               }), F::kBadMasks});
  b.push_back({"MaskBeyond16Bits", With(Valid24(), [](BmpLayout& s) {
                 s.bitCount = 16, s.compression = 3, s.masks = {0x1F0000, 0x07E0, 0x001F};
               }), F::kBadMasks});
  b.push_back({"ColourCount300On8Bits", With(Valid8(), [](BmpLayout& s) { s.colorsUsed = 300; }), F::kBadPalette});
  b.push_back({"ColourCount3On1Bit", With(Valid8(), [](BmpLayout& s) {
                 s.bitCount = 1, s.colorsUsed = 3, s.palette = {kRed, kGreen, kBlue};
               }), F::kBadPalette});
  {
    // The stated table of 200 entries runs past the end of the file.
    BmpLayout s = Valid8();
    s.colorsUsed = 200;
    b.push_back({"ColourTablePastEndOfFile", Build(s), F::kShortPalette});
  }
  b.push_back({"CoreTableNeedsFullDepth", With(Valid8(), [](BmpLayout& s) { s.headerSize = 12; }), F::kShortPalette});
  b.push_back({"DataOffsetInsideColourTable", With(Valid8(), [](BmpLayout& s) { s.dataOffset = 54 + 4; }),
               F::kBadDataOffset});
  b.push_back({"DataOffsetZero", With(Valid24(), [](BmpLayout& s) { s.dataOffset = 0; }), F::kBadDataOffset});
  b.push_back({"DataOffsetPastEndOfFile", With(Valid24(), [](BmpLayout& s) { s.dataOffset = 100000; }),
               F::kBadDataOffset});
  b.push_back({"PixelDataOneByteShort", cut(good, good.size() - 1), F::kShortPixels});
  b.push_back({"DataOffsetLeavesTooFewRows", With(Valid24(), [](BmpLayout& s) { s.dataOffset = 54 + 8; }),
               F::kShortPixels});
  // Width times height would need far more bytes than any file holds; the
  // row and picture sizes are computed without wrapping round.
  b.push_back({"HugeDimensionsRefusedBeforeAllocation",
               With(Valid24(), [](BmpLayout& s) { s.bitCount = 32, s.width = 0x7FFFFFFF, s.height = 0x7FFFFFFF; }),
               sizeof(size_t) == 8 ? F::kShortPixels : F::kTooLarge});
  b.push_back({"HugeRowOneBitPerPixel", With(Valid24(), [](BmpLayout& s) { s.bitCount = 1, s.palette = {0, 0}, s.width = 0x7FFFFFFF; }),
               F::kShortPixels});
  b.push_back({"RleHalfCommand", Build(Rle8({5})), F::kBrokenRle});
  b.push_back({"RleAbsoluteRunCutOff", Build(Rle8({0, 5, 1, 0})), F::kBrokenRle});
  b.push_back({"RleAbsoluteRunPadMissing", Build(Rle8({0, 3, 1, 0, 1})), F::kBrokenRle});
  b.push_back({"RleDeltaCutOff", Build(Rle8({0, 2, 1})), F::kBrokenRle});
  {
    BmpLayout s = Valid8();
    s.bitCount = 4, s.compression = 2, s.palette = Greys16(), s.colorsUsed = 0;
    s.data = {0, 5, 0x12, 0x34};
    b.push_back({"Rle4AbsoluteRunCutOff", Build(s), F::kBrokenRle});
  }
  return b;
}

void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class BadFile : public ::testing::TestWithParam<Bad> {};

TEST_P(BadFile, RefusedWithItsOwnMessage) {
  const Bad& c = GetParam();
  const std::string want = bmp::FaultMessage(c.fault);
  bool chose = false;
  auto chooser = [&](int w, int h) {
    chose = true;
    return PictureSize{std::min(w, 16), std::min(h, 16)};
  };
  try {
    DecodeBmpFitted(c.file.data(), c.file.size(), chooser);
    ADD_FAILURE() << "decoded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.what(), want);
  }
  // Header faults are found before the target is chosen; only RLE data,
  // which is read as it is decoded, can fail afterwards.
  EXPECT_EQ(chose, c.fault == bmp::Fault::kBrokenRle);

  test::TempDir dir;
  dir.Write("bad.bmp", c.file);
  try {
    test::LoadBmpFile(dir.File("bad.bmp"), chooser);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.what(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Bmp, BadFile, ::testing::ValuesIn(BadFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpFaultMessage, OneDistinctSentencePerFault) {
  std::vector<std::string> seen;
  for (int f = static_cast<int>(bmp::Fault::kShortHeader); f <= static_cast<int>(bmp::Fault::kBrokenRle); ++f) {
    const std::string m = bmp::FaultMessage(static_cast<bmp::Fault>(f));
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
    seen.push_back(m);
  }
}

// ---------------------------------------------------------------------------
// Empty pictures, the target size, and errors that are not bad pictures.

TEST(BmpReader, EmptyFileIsZeroByZeroPicture) {
  int calls = 0;
  auto chooser = [&](int w, int h) {
    ++calls;
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    return PictureSize{0, 0};
  };
  EXPECT_TRUE(DecodeBmpFitted(nullptr, 0, chooser).Empty());
  test::TempDir dir;
  dir.Write("empty.bmp", Bytes{});
  const Bitmap b = test::LoadBmpFile(dir.File("empty.bmp"), chooser);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(calls, 2);
}

TEST(BmpReader, HeaderWithZeroSideIsEmptyPicture) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    BmpLayout s = Valid24();
    s.width = w, s.height = h, s.data.clear();
    const Bytes f = Build(s);
    PictureSize asked{-1, -1};
    const Bitmap b = DecodeBmpFitted(f.data(), f.size(), [&](int sw, int sh) {
      asked = {sw, sh};
      return PictureSize{sw, sh};
    });
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(asked.width, w);
    EXPECT_EQ(asked.height, h);
  }
}

TEST(BmpReader, TargetOfZeroSizeDecodesNothing) {
  const Bytes f = Build(Valid24());
  EXPECT_TRUE(DecodeBmpFitted(f.data(), f.size(), [](int, int) { return PictureSize{0, 7}; }).Empty());
}

TEST(BmpReader, ChooserMayAbandonTheLoad) {
  const Bytes f = Build(Valid24());
  EXPECT_THROW(DecodeBmpFitted(f.data(), f.size(), [](int, int) -> PictureSize { throw EInvalidGraphic("x"); }),
               EInvalidGraphic);
}

TEST(BmpReader, TargetTooLargeIsOutOfMemory) {
  const Bytes f = Build(Valid24());
  EXPECT_THROW(DecodeBmpFitted(f.data(), f.size(), [](int, int) { return PictureSize{100000, 100000}; }),
               EOutOfMemory);
}

TEST(BmpReader, MissingFileOrFolderIsOpenError) {
  test::TempDir dir;
  EXPECT_THROW(test::LoadBmpFile(dir.File("none.bmp"), FullSize), EFOpenError);
  EXPECT_THROW(test::LoadBmpFile(dir.Path(), FullSize), EFOpenError);
}

// A large uncompressed picture shrunk to a small target: rows are read one by
// one from where the file has them, bottom-up or top-down.
TEST(BmpReader, ShrinksLargePictureFromFile) {
  const int w = 601, h = 403;
  auto pixel = [](int x, int y) { return static_cast<uint32_t>((x * 7) << 16 | (y * 5) << 8 | ((x + y) & 0xFF)) & 0xFFFFFF; };
  Rows rows(h, std::vector<uint32_t>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[y][x] = pixel(x, y);
  for (bool topDown : {false, true}) {
    BmpLayout s;
    s.width = w, s.height = topDown ? -h : h, s.data = Pack(24, rows, topDown);
    test::TempDir dir;
    dir.Write("big.bmp", Build(s));
    const Bitmap b = test::LoadBmpFile(dir.File("big.bmp"), [](int, int) { return PictureSize{80, 53}; });
    ASSERT_EQ(b.Width(), 80);
    ASSERT_EQ(b.Height(), 53);
    for (int ty = 0; ty < 53; ++ty)
      for (int tx = 0; tx < 80; ++tx)
        ASSERT_EQ(b.PixelRgb(tx, ty), pixel(SampleIndex(tx, 80, w), SampleIndex(ty, 53, h))) << tx << "," << ty;
  }
}

// ---------------------------------------------------------------------------
// Two-colour pictures keep black where they shrink.

Bytes Mono(const Rows& values, uint32_t colour0, uint32_t colour1) {
  BmpLayout s;
  s.width = static_cast<int32_t>(values[0].size()), s.height = static_cast<int32_t>(values.size());
  s.bitCount = 1, s.palette = {colour0, colour1}, s.data = Pack(1, values);
  return Build(s);
}

TEST(BmpReader, OneBitShrinkKeepsLoneBlackPixel) {
  // Centre sampling of 8 x 4 into 2 x 2 takes columns 2, 6 and rows 1, 3 and
  // would lose the black pixel at (5, 2).
  Rows v(4, std::vector<uint32_t>(8, 0));
  v[2][5] = 1;
  for (auto [white, black] : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
    Rows drawn = v;
    for (auto& r : drawn)
      for (auto& p : r) p = p ? black : white;
    const Bytes f = Mono(drawn, white == 0 ? kWhite : kBlack, white == 0 ? kBlack : kWhite);
    const Bitmap b = DecodeBmpFitted(f.data(), f.size(), [](int, int) { return PictureSize{2, 2}; });
    EXPECT_EQ(PixelsOf(b), (Rows{{kWhite, kWhite}, {kWhite, kBlack}})) << "black is index " << black;
  }
}

TEST(BmpReader, OneBitBlackIsTheDarkerColour) {
  // Yellow is lighter than blue, so blue is kept.
  const uint32_t yellow = 0xFFFF00, blue = 0x000080;
  const Bytes f = Mono({{0, 1, 0, 0}}, yellow, blue);
  const Bitmap b = DecodeBmpFitted(f.data(), f.size(), [](int, int) { return PictureSize{2, 1}; });
  EXPECT_EQ(PixelsOf(b), (Rows{{blue, yellow}}));
  const Bytes g = Mono({{1, 0, 1, 1}}, yellow, blue);
  const Bitmap c = DecodeBmpFitted(g.data(), g.size(), [](int, int) { return PictureSize{2, 1}; });
  EXPECT_EQ(PixelsOf(c), (Rows{{blue, blue}}));
}

}  // namespace
}  // namespace mivrel
