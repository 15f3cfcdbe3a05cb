// The Huffman layer on its own: tables built from a hand-made DHT segment,
// scan bytes read without their stuffing and then bit by bit, and blocks
// skipped in a tiny hand-made scan whose every bit is known.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/jpeg/JpegHuffman.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

// One table of a DHT segment: its index byte, the number of codes of each
// length, its symbols.
Bytes DhtTable(uint8_t index, std::vector<std::pair<int, int>> countsByLength, const Bytes& symbols) {
  Bytes b = {index};
  b.resize(17, 0);
  for (const auto& [length, count] : countsByLength) b[static_cast<size_t>(length)] = static_cast<uint8_t>(count);
  b.insert(b.end(), symbols.begin(), symbols.end());
  return b;
}

// DC: 00 -> 0, 01 -> 1, 100 -> 2, then the 12-bit 101000000000 -> 11.
const Bytes kDc = DhtTable(0x00, {{2, 2}, {3, 1}, {12, 1}}, {0, 1, 2, 11});
// AC: 00 -> end of block, 01 -> 0x01, 100 -> 16 zeros, 101 -> 0x11, and the
// 12-bit 110000000000 -> 0x21.
const Bytes kAc = DhtTable(0x10, {{2, 2}, {3, 2}, {12, 1}}, {0x00, 0x01, 0xF0, 0x11, 0x21});

struct Tables {
  jpeg::HuffmanTable dc, ac;
};

Tables Build() {
  Bytes segment = kDc;
  segment.insert(segment.end(), kAc.begin(), kAc.end());
  jpeg::HuffmanDefinition dc[4], ac[4];
  EXPECT_TRUE(jpeg::ReadHuffmanTables(segment.data(), segment.size(), dc, ac));
  EXPECT_TRUE(dc[0].defined && ac[0].defined && !dc[1].defined && !ac[1].defined);
  Tables t;
  EXPECT_TRUE(jpeg::BuildHuffmanTable(dc[0], true, t.dc));
  EXPECT_TRUE(jpeg::BuildHuffmanTable(ac[0], false, t.ac));
  return t;
}

// "0110..." as bytes, first bit highest, with the zero bytes the reader
// may load past the end.
Bytes BitsOf(const std::string& bits) {
  Bytes b(bits.size() / 8 + 16, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return b;
}

uint64_t Top(const std::string& bits) {
  uint64_t w = 0;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') w |= uint64_t{1} << (63 - i);
  return w;
}

TEST(JpegHuffman, TablesFromADhtSegmentCodeAndDecodeEachSymbol) {
  const Tables t = Build();
  struct Code {
    const jpeg::HuffmanTable* table;
    int symbol;
    const char* bits;
  } const codes[] = {{&t.dc, 0, "00"},
                     {&t.dc, 1, "01"},
                     {&t.dc, 2, "100"},
                     {&t.dc, 11, "101000000000"},
                     {&t.ac, 0x00, "00"},
                     {&t.ac, 0x01, "01"},
                     {&t.ac, 0xF0, "100"},
                     {&t.ac, 0x11, "101"},
                     {&t.ac, 0x21, "110000000000"}};
  for (const Code& c : codes) {
    const std::string bits = c.bits;
    EXPECT_EQ(c.table->length[c.symbol], bits.size()) << bits;
    EXPECT_EQ(c.table->code[c.symbol], Top(bits) >> (64 - bits.size())) << bits;
    unsigned length = 0;
    EXPECT_EQ(jpeg::DecodeSymbol(*c.table, Top(bits + "1111"), 1, length), c.symbol) << bits;
    EXPECT_EQ(length, bits.size()) << bits;
  }
  EXPECT_EQ(t.dc.length[3], 0);  // no code
  unsigned length = 0;
  EXPECT_EQ(jpeg::DecodeSymbol(t.dc, Top("1111111111111111"), 1, length), -1);
  EXPECT_EQ(jpeg::DecodeLongSymbol(t.ac, Top("110000000000"), length), 0x21);
  EXPECT_EQ(length, 12u);
}

TEST(JpegHuffman, RefusesWhatTheLibraryRefuses) {
  jpeg::HuffmanDefinition dc[4], ac[4];
  const Bytes badIndex = DhtTable(0x04, {{1, 1}}, {0});
  const Bytes shortSymbols = DhtTable(0x00, {{2, 3}}, {0, 1});
  EXPECT_FALSE(jpeg::ReadHuffmanTables(badIndex.data(), badIndex.size(), dc, ac));
  EXPECT_FALSE(jpeg::ReadHuffmanTables(shortSymbols.data(), shortSymbols.size(), dc, ac));
  EXPECT_FALSE(jpeg::ReadHuffmanTables(kDc.data(), 16, dc, ac));  // cut inside the counts

  auto builds = [&](const Bytes& table, bool isDc) {
    jpeg::HuffmanDefinition d[4], a[4];
    EXPECT_TRUE(jpeg::ReadHuffmanTables(table.data(), table.size(), d, a));
    jpeg::HuffmanTable t;
    return jpeg::BuildHuffmanTable(isDc ? d[0] : a[0], isDc, t);
  };
  EXPECT_FALSE(builds(DhtTable(0x00, {{1, 3}}, {0, 1, 2}), true));  // three codes of one bit
  EXPECT_FALSE(builds(DhtTable(0x00, {{2, 1}}, {16}), true));       // a DC category past 15
  EXPECT_TRUE(builds(DhtTable(0x10, {{2, 1}}, {16}), false));       // fine for AC
  jpeg::HuffmanTable t;
  EXPECT_FALSE(jpeg::BuildHuffmanTable(jpeg::HuffmanDefinition{}, true, t));  // never defined
}

TEST(JpegHuffman, ScanBytesLoseTheirStuffingAndReadAsBits) {
  // 0xFF 0x00 is a data 0xFF; the marker 0xFF 0xD9 ends the data.
  const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x00, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
  jpeg::StuffedRun run;
  run.end = scan.size();
  jpeg::Unstuff(scan.data(), scan.size(), run, nullptr);
  EXPECT_EQ(run.out, 6u);
  EXPECT_EQ(run.marker, 9u);
  Bytes out(run.out + 16, 0);  // the padding a reader needs
  jpeg::StuffedRun again{0, scan.size()};
  jpeg::Unstuff(scan.data(), scan.size(), again, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x12, 0xFF, 0x34, 0xFF, 0xFF, 0x56}));

  // Bits across the bytes that were stuffed, from any bit.
  jpeg::BitReader r(out.data(), 4);
  EXPECT_EQ(r.Pos(), 4u);
  EXPECT_EQ(r.buffer >> 52, 0x2FFu);
  r.Skip(12);
  r.Refill();
  EXPECT_EQ(r.Pos(), 16u);
  EXPECT_EQ(r.buffer >> 40, 0x34FFFFu);
  EXPECT_EQ(jpeg::PeekBits(out.data(), 20) >> 48, 0x4FFFu);

  // Fill bytes end the data too; a run may stop before any marker.
  const Bytes filled = {0x01, 0xFF, 0xFF, 0xD9};
  jpeg::StuffedRun f{0, filled.size()};
  jpeg::Unstuff(filled.data(), filled.size(), f, nullptr);
  EXPECT_EQ(f.out, 1u);
  EXPECT_EQ(f.marker, 1u);
  jpeg::StuffedRun part{0, 4};
  jpeg::Unstuff(scan.data(), scan.size(), part, nullptr);
  EXPECT_EQ(part.out, 3u);
  EXPECT_EQ(part.marker, SIZE_MAX);
}

TEST(JpegHuffman, ValuesAndTheirExtraBitsRoundTrip) {
  const std::pair<int32_t, unsigned> categories[] = {{0, 0},     {1, 1},     {-1, 1},     {3, 2},     {-4, 3},
                                                     {1023, 10}, {1024, 11}, {-2047, 11}, {32767, 15}};
  for (const auto& [v, category] : categories) EXPECT_EQ(jpeg::Category(v), category) << v;
  for (int32_t v = -32767; v <= 32767; ++v) {
    const unsigned category = jpeg::Category(v);
    if (category) {
      ASSERT_EQ(jpeg::Extend(jpeg::ExtraBits(v, category), category), v) << v;
    }
  }
  EXPECT_EQ(jpeg::AcAdvance(0x00), 64u);  // end of block
  EXPECT_EQ(jpeg::AcAdvance(0xF0), 16u);  // sixteen zeros
  EXPECT_EQ(jpeg::AcAdvance(0x21), 3u);   // two zeros and a coefficient
}

TEST(JpegHuffman, SkipsBlocksOfAHandMadeScan) {
  const Tables t = Build();
  struct Block {
    const char* name;
    std::string bits;
    int32_t diff;
    unsigned dcBits;
  };
  std::string full = "00";  // DC difference 0, then 63 coefficients of 0x01 and no end of block
  for (int k = 0; k < 63; ++k) full += "011";
  const Block blocks[] = {
      // DC 2 with extra bits 01 (-2); 0x11 with a bit; 16 zeros; end of block.
      {"short codes",
       "100"
       "01"
       "101"
       "1"
       "100"
       "00",
       -2, 5},
      // The 12-bit DC code of category 11, and the 12-bit 0x21, then end of block.
      {"long codes",
       "101000000000"
       "10000000001"
       "110000000000"
       "0"
       "00",
       1025, 23},
      {"all 63 coefficients", full, 0, 2},
      {"DC alone",
       "01"
       "1"
       "00",
       1, 3},
  };
  // One after the other, from an odd bit, as a parse meets them.
  std::string scan = "101";
  for (const Block& b : blocks) scan += b.bits;
  const Bytes bytes = BitsOf(scan);
  jpeg::BitReader r(bytes.data(), 3);
  uint64_t at = 3;
  for (const Block& b : blocks) {
    int32_t diff = 99;
    uint64_t dcEnd = 0;
    ASSERT_TRUE(jpeg::SkipBlock(r, t.dc, t.ac, diff, dcEnd)) << b.name;
    EXPECT_EQ(diff, b.diff) << b.name;
    EXPECT_EQ(dcEnd, at + b.dcBits) << b.name;
    at += b.bits.size();
    EXPECT_EQ(r.Pos(), at) << b.name;
  }
  // Bits that are no code, in the DC part and among the coefficients.
  for (const std::string& bad : {std::string("1111111111111111"), std::string("00"
                                                                              "111111111111")}) {
    const Bytes b = BitsOf(bad);
    jpeg::BitReader br(b.data(), 0);
    int32_t diff;
    uint64_t dcEnd;
    EXPECT_FALSE(jpeg::SkipBlock(br, t.dc, t.ac, diff, dcEnd)) << bad;
  }
}

}  // namespace
}  // namespace mivrel
