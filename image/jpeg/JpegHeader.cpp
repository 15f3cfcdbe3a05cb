#include "image/jpeg/JpegHeader.h"

#include "image/jpeg/JpegMarkers.h"

namespace mivrel::jpeg {

namespace {

// Walks the marker segments from the start of image to the first scan's
// header, calling visit(code, at, payload, n) for each: `at` is the offset
// of the segment's length field, `payload` its n bytes after it. A layout in
// any doubt is refused: no start of image, a marker that cannot stand in
// the header, a length past the end. Returns the end of the start-of-scan
// segment, or 0 when refused.
template <class Visit>
size_t WalkHeader(const uint8_t* d, size_t size, Visit&& visit) {
  if (size < 4 || d[0] != 0xFF || d[1] != kSoi) return 0;
  for (size_t pos = 2;;) {
    const std::optional<Segment> s = NextSegment(d, size, pos);
    if (!s || StandsAlone(s->code) || s->code == 0) return 0;
    if (!visit(s->code, s->at, s->payload, s->size)) return 0;
    if (s->code == kSos) return s->end;
    pos = s->end;
  }
}

bool ReadFrame(HeaderFacts& f, uint8_t code, size_t at, const uint8_t* s, size_t n) {
  if (f.frameCode || n < 6) return false;
  f.frameCode = code;
  f.precision = s[0];
  f.height = static_cast<int>(Be16(s + 1));
  f.width = static_cast<int>(Be16(s + 3));
  f.heightAt = at + 3;  // length (2), precision (1), then the height
  f.componentCount = s[5];
  for (size_t c = 0; c < static_cast<size_t>(f.componentCount) && 6 + 3 * c + 3 <= n; ++c) {
    const uint8_t* p = s + 6 + 3 * c;
    f.components.push_back({p[0], p[1] >> 4, p[1] & 15});
  }
  f.frame = {at + 2, n};
  return true;
}

}  // namespace

bool StandsAlone(uint8_t code) { return code == kSoi || code == kEoi || code == kTem || IsRestart(code); }

std::optional<Segment> NextSegment(const uint8_t* d, size_t size, size_t pos) {
  if (pos >= size || d[pos] != 0xFF) return std::nullopt;
  while (pos < size && d[pos] == 0xFF) ++pos;  // fill bytes
  if (pos >= size) return std::nullopt;
  Segment s;
  s.code = d[pos];
  s.marker = pos - 1;
  s.at = s.end = ++pos;
  if (StandsAlone(s.code)) return s;
  if (pos + 2 > size) return std::nullopt;
  const size_t length = Be16(d + pos);
  if (length < 2 || length > size - pos) return std::nullopt;
  s.payload = d + pos + 2;
  s.size = length - 2;
  s.end = pos + length;
  return s;
}

bool HeaderFacts::SequentialHuffman() const { return frameCode == kSof0 || frameCode == kSof1; }

HeaderFacts ReadHeader(const uint8_t* data, size_t size, const SegmentVisit& visit) {
  HeaderFacts f;
  f.sosEnd = WalkHeader(data, size, [&](uint8_t code, size_t at, const uint8_t* s, size_t n) {
    if (IsFrame(code) && !ReadFrame(f, code, at, s, n)) return false;
    if (code == kSos) {
      if (!f.frameCode) return false;
      f.scan = {at + 2, n};
      if (n >= 1) f.scanComponents = s[0];
    }
    return !visit || visit(code, at, s, n);
  });
  return f;
}

}  // namespace mivrel::jpeg
