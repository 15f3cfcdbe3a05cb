// The one header reader against files the library wrote: what it reads,
// what it keeps of a header cut short, and the layouts it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/jpeg/JpegHeader.h"
#include "support/JpegFixtures.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

test::JpegLayout Layout(int components, int hSamp, int vSamp, bool progressive) {
  test::JpegLayout l;
  l.width = 203;
  l.height = 157;
  l.components = components;
  l.hSamp = hSamp;
  l.vSamp = vSamp;
  l.progressive = progressive;
  return l;
}

jpeg::HeaderFacts Read(const Bytes& b) { return jpeg::ReadHeader(b.data(), b.size()); }

TEST(JpegHeader, ReadsTheFrameAndTheFirstScan) {
  struct Case {
    test::JpegLayout layout;
    uint8_t frame;
    int scanComponents;  // libjpeg's progressive script starts with all DC
  } const cases[] = {{Layout(3, 2, 2, false), 0xC0, 3},
                     {Layout(3, 2, 1, true), 0xC2, 3},
                     {Layout(4, 1, 1, false), 0xC0, 4},
                     {Layout(1, 1, 1, false), 0xC0, 1}};
  for (const Case& c : cases) {
    const Bytes b = test::EncodeJpeg(c.layout);
    const jpeg::HeaderFacts h = Read(b);
    const size_t sof = test::FindJpegMarker(b, c.frame);
    EXPECT_EQ(h.frameCode, c.frame);
    EXPECT_EQ(h.SequentialHuffman(), c.frame == 0xC0);
    EXPECT_EQ(h.precision, 8);
    EXPECT_EQ(h.width, 203);
    EXPECT_EQ(h.height, 157);
    EXPECT_EQ(h.heightAt, sof + 5);
    EXPECT_EQ(h.frame.at, sof + 4);
    EXPECT_EQ(h.frame.size, 6 + 3u * static_cast<size_t>(c.layout.components));
    ASSERT_EQ(h.componentCount, c.layout.components);
    ASSERT_EQ(h.components.size(), static_cast<size_t>(c.layout.components));
    EXPECT_EQ(h.components[0].h, c.layout.components == 1 ? 1 : c.layout.hSamp);
    EXPECT_EQ(h.components[0].v, c.layout.components == 1 ? 1 : c.layout.vSamp);
    for (size_t i = 1; i < h.components.size(); ++i) EXPECT_EQ(h.components[i].h * h.components[i].v, 1);
    EXPECT_EQ(h.scanComponents, c.scanComponents);
    const size_t sos = test::FindJpegMarker(b, 0xDA);
    EXPECT_EQ(h.scan.at, sos + 4);
    EXPECT_EQ(h.sosEnd, test::JpegSegmentEnd(b, sos));
  }
}

// Cut inside the header: what was read stays, but the header is not whole.
TEST(JpegHeader, KeepsWhatAHeaderCutShortHolds) {
  const Bytes whole = test::EncodeJpeg(Layout(3, 2, 2, false));
  const size_t sos = test::FindJpegMarker(whole, 0xDA);
  for (const size_t end : {sos, sos + 6, test::FindJpegMarker(whole, 0xC4) + 1}) {
    const jpeg::HeaderFacts h = Read(Bytes(whole.begin(), whole.begin() + static_cast<long>(end)));
    EXPECT_EQ(h.sosEnd, 0u) << end;
    EXPECT_EQ(h.width, 203) << end;
    EXPECT_EQ(h.componentCount, 3) << end;
    EXPECT_EQ(h.scanComponents, -1) << end;
  }
  const size_t sof = test::FindJpegMarker(whole, 0xC0);
  const jpeg::HeaderFacts before = Read(Bytes(whole.begin(), whole.begin() + static_cast<long>(sof + 6)));
  EXPECT_EQ(before.frameCode, 0);
  EXPECT_EQ(before.width, 0);
}

TEST(JpegHeader, RefusesLayoutsInDoubt) {
  const Bytes base = test::EncodeJpeg(Layout(3, 2, 2, false));
  const size_t sof = test::FindJpegMarker(base, 0xC0);
  const size_t sofEnd = test::JpegSegmentEnd(base, sof);
  const Bytes frame(base.begin() + static_cast<long>(sof), base.begin() + static_cast<long>(sofEnd));
  auto insertAt = [&](size_t at, const Bytes& what) {
    Bytes b = base;
    b.insert(b.begin() + static_cast<long>(at), what.begin(), what.end());
    return b;
  };
  Bytes noSoi = base;
  noSoi[1] = 0xD9;
  Bytes shortFrame = base;
  shortFrame[sof + 3] = 7;  // a length that leaves the frame 5 bytes
  const Bytes refused[] = {
      noSoi,
      insertAt(sofEnd, frame),                        // a second frame header
      insertAt(sof, {0xFF, 0xDA, 0x00, 0x04, 1, 0}),  // a scan before the frame
      insertAt(sof, {0xFF, 0xD0}),                    // a restart marker in the header
      insertAt(sof, {0x00}),                          // a byte where a marker belongs
      shortFrame,
  };
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(Read(refused[i]).sosEnd, 0u) << i;
  // Fill bytes before a marker are allowed, and the visitor may refuse.
  EXPECT_NE(Read(insertAt(sof, {0xFF, 0xFF})).sosEnd, 0u);
  int visits = 0;
  const jpeg::HeaderFacts h =
      jpeg::ReadHeader(base.data(), base.size(), [&](uint8_t code, size_t, const uint8_t*, size_t) {
        ++visits;
        return code != 0xC4;
      });
  EXPECT_EQ(h.sosEnd, 0u);
  EXPECT_GT(visits, 1);
}

}  // namespace
// The one segment step both the header reader and the scan script walk
// with: fill bytes, markers that stand alone, lengths in doubt.
TEST(JpegHeader, NextSegmentTakesOneMarkerAndItsSegment) {
  struct Case {
    Bytes bytes;
    bool found;
    uint8_t code;
    size_t marker, payloadAt, size, end;
  } const cases[] = {
      {{0xFF, 0xFE, 0x00, 0x04, 'a', 'b'}, true, 0xFE, 0, 4, 2, 6},
      {{0xFF, 0xFF, 0xFF, 0xDB, 0x00, 0x02}, true, 0xDB, 2, 6, 0, 6},  // fill bytes, empty payload
      {{0xFF, 0xD9}, true, 0xD9, 0, 0, 0, 2},                           // stands alone, at the very end
      {{0xFF, 0xD3, 0x12}, true, 0xD3, 0, 0, 0, 2},
      {{0xFF, 0xFE, 0x00, 0x05, 'a', 'b'}, false, 0, 0, 0, 0, 0},  // runs past the end
      {{0xFF, 0xFE, 0x00, 0x01, 'a'}, false, 0, 0, 0, 0, 0},       // shorter than its own field
      {{0xFF, 0xFE, 0x00}, false, 0, 0, 0, 0, 0},                  // length cut
      {{0xFF, 0xFF}, false, 0, 0, 0, 0, 0},                        // fill to the end
      {{0x00, 0xFF, 0xD9}, false, 0, 0, 0, 0, 0},                  // no marker where one belongs
  };
  for (const Case& c : cases) {
    const std::optional<jpeg::Segment> s = jpeg::NextSegment(c.bytes.data(), c.bytes.size(), 0);
    ASSERT_EQ(s.has_value(), c.found) << int(c.bytes[1]);
    if (!s) continue;
    EXPECT_EQ(s->code, c.code);
    EXPECT_EQ(s->marker, c.marker);
    EXPECT_EQ(s->size, c.size);
    EXPECT_EQ(s->end, c.end);
    if (c.payloadAt) {
      EXPECT_EQ(s->payload, c.bytes.data() + c.payloadAt);
    }
    EXPECT_EQ(jpeg::StandsAlone(s->code), c.payloadAt == 0);
  }
}

}  // namespace mivrel
