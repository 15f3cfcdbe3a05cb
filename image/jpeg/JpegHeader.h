// The one walk over a JPEG file's marker segments, and the one reader of
// its header: the segments from the start of image up to the end of the
// first scan's header, as the stripe planners and the decode-ahead
// estimate need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mivrel::jpeg {

struct FrameComponent {
  int id = 0;
  int h = 0;  // sampling factors, as stated (0 to 15)
  int v = 0;
};

// Where a segment's payload lies in the file (after its length field).
struct SegmentSpan {
  size_t at = 0;
  size_t size = 0;
};

// A marker and the segment it opens.
struct Segment {
  uint8_t code = 0;
  size_t marker = 0;  // the 0xFF just before the code
  size_t at = 0;      // the length field; for a marker that stands alone, the byte after the code
  const uint8_t* payload = nullptr;
  size_t size = 0;  // of the payload
  size_t end = 0;   // the byte after the segment
};

// Markers with no segment after them.
bool StandsAlone(uint8_t code);

// The marker at `pos` (fill bytes 0xFF before its code are taken) and its
// segment. Nothing when `pos` holds no 0xFF, the data ends before the code,
// or the length field is short of 2 or runs past the end.
std::optional<Segment> NextSegment(const uint8_t* data, size_t size, size_t pos);

struct HeaderFacts {
  uint8_t frameCode = 0;  // the frame header's marker; 0 when none was read
  int precision = 0;      // bits a sample
  int width = 0;
  int height = 0;
  size_t heightAt = 0;     // file offset of the frame's 16-bit height
  int componentCount = 0;  // as the frame states it
  // The components whose three bytes the frame header holds, in order.
  std::vector<FrameComponent> components;
  SegmentSpan frame;
  // The first scan's header, and how many components it codes; -1 until read.
  SegmentSpan scan;
  int scanComponents = -1;
  // End of the first scan's header: the first entropy-coded byte. 0 when
  // the header was refused or ends before it.
  size_t sosEnd = 0;

  // Baseline or extended sequential Huffman: the frames whose scans decode
  // straight into rows.
  bool SequentialHuffman() const;
};

// Called for each segment: its marker, the offset of its length field, its
// payload; false refuses the file.
using SegmentVisit = std::function<bool(uint8_t code, size_t at, const uint8_t* payload, size_t size)>;

// Reads the header up to the end of the first scan's header, calling
// `visit` (when given) for each segment. Refused: no start of image, a
// marker that cannot stand in the header, a length past the end, a second
// frame header or one shorter than its fixed fields, a scan before the
// frame, or `visit` saying no. The facts read before a refusal (or before
// the data ends) are kept, with sosEnd 0.
HeaderFacts ReadHeader(const uint8_t* data, size_t size, const SegmentVisit& visit = {});

}  // namespace mivrel::jpeg
