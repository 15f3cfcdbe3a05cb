// The markers of a progressive file read as libjpeg reads them, refusing
// whatever libjpeg would fail on, warn about, or could read in more than
// one way.
#include <algorithm>
#include <cstring>

#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegSetup.h"
#include "image/jpeg/JpegHeader.h"
#include "image/jpeg/JpegMarkers.h"

namespace mivrel::jpegprog {

namespace {

using jpeg::Be16, jpeg::kSoi, jpeg::kEoi, jpeg::kSos, jpeg::kDqt, jpeg::kDri, jpeg::kDht, jpeg::kSof2;
using jpeg::kRst0, jpeg::kCom, jpeg::kApp0, jpeg::kApp15;
constexpr int kMaxDimension = 65500;  // the library's JPEG_MAX_DIMENSION
constexpr int kMaxAl = 13;

int CeilDiv(int a, int b) { return (a + b - 1) / b; }
int RoundUp(int a, int b) { return CeilDiv(a, b) * b; }

struct Reader {
  Script script;
  bool frame = false;
  bool quant[4] = {};
  int dc[4] = {-1, -1, -1, -1};  // current table of each index
  int ac[4] = {-1, -1, -1, -1};
  unsigned restartInterval = 0;
  int coefBits[kMaxComponents][kBlockSize];

  Reader() { std::memset(coefBits, 0xFF, sizeof coefBits); }  // -1: never coded

  bool ReadFrame(const uint8_t* s, size_t n);
  bool ReadTables(const uint8_t* s, size_t n);
  bool ReadQuant(const uint8_t* s, size_t n);
  bool ReadScanHeader(const uint8_t* s, size_t n, Scan& scan);
  bool CheckProgression(const Scan& scan);
};

bool Reader::ReadFrame(const uint8_t* s, size_t n) {
  if (frame || n < 6 || s[0] != 8) return false;  // 8-bit samples only
  frame = true;
  Frame& f = script.frame;
  f.height = static_cast<int>(Be16(s + 1));
  f.width = static_cast<int>(Be16(s + 3));
  f.components = s[5];
  if (f.width < 1 || f.height < 1 || f.width > kMaxDimension || f.height > kMaxDimension) return false;
  if (f.components < 1 || f.components > kMaxComponents || n != 6 + 3u * f.components) return false;
  for (int i = 0; i < f.components; ++i) {
    FrameComponent& c = f.comp[i];
    c.id = s[6 + 3 * i];
    c.h = s[7 + 3 * i] >> 4;
    c.v = s[7 + 3 * i] & 15;
    c.quantTable = s[8 + 3 * i];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quantTable > 3) return false;
    for (int k = 0; k < i; ++k)
      if (f.comp[k].id == c.id) return false;
    f.maxH = std::max(f.maxH, c.h);
    f.maxV = std::max(f.maxV, c.v);
  }
  for (int i = 0; i < f.components; ++i) {
    FrameComponent& c = f.comp[i];
    c.widthInBlocks = CeilDiv(f.width * c.h, 8 * f.maxH);
    c.heightInBlocks = CeilDiv(f.height * c.v, 8 * f.maxV);
    c.blocksWide = RoundUp(c.widthInBlocks, c.h);
    c.blocksHigh = RoundUp(c.heightInBlocks, c.v);
  }
  f.mcusWide = CeilDiv(f.width, 8 * f.maxH);
  f.mcusHigh = CeilDiv(f.height, 8 * f.maxV);
  return true;
}

bool Reader::ReadTables(const uint8_t* s, size_t n) {
  HuffmanDefinition dcs[4], acs[4];
  if (!jpeg::ReadHuffmanTables(s, n, dcs, acs)) return false;
  for (int i = 0; i < 4; ++i) {
    if (dcs[i].defined) {
      dc[i] = static_cast<int>(script.tables.size());
      script.tables.push_back(dcs[i]);
    }
    if (acs[i].defined) {
      ac[i] = static_cast<int>(script.tables.size());
      script.tables.push_back(acs[i]);
    }
  }
  return true;
}

bool Reader::ReadQuant(const uint8_t* s, size_t n) {
  // Tables changed between scans would reach the output pass of some
  // components only: left to the library.
  if (!script.scans.empty()) return false;
  size_t at = 0;
  while (at < n) {
    const int precision = s[at] >> 4, index = s[at] & 15;
    const size_t bytes = 1 + 64 * static_cast<size_t>(precision + 1);
    if (precision > 1 || index > 3 || n - at < bytes) return false;
    quant[index] = true;
    at += bytes;
  }
  return true;
}

bool Reader::ReadScanHeader(const uint8_t* s, size_t n, Scan& scan) {
  const Frame& f = script.frame;
  if (!frame || n < 1) return false;
  scan.count = s[0];
  if (scan.count < 1 || scan.count > kMaxComponents || n != 4 + 2u * scan.count) return false;
  int blocks = 0;
  for (int i = 0; i < scan.count; ++i) {
    int index = -1;
    for (int k = 0; k < f.components; ++k)
      if (f.comp[k].id == s[1 + 2 * i]) index = k;
    if (index < 0) return false;
    for (int k = 0; k < i; ++k)
      if (scan.comp[k] == index) return false;
    scan.comp[i] = index;
    const int td = s[2 + 2 * i] >> 4, ta = s[2 + 2 * i] & 15;
    scan.dcTable[i] = td < 4 ? dc[td] : -1;
    scan.acTable[i] = ta < 4 ? ac[ta] : -1;
    if (!quant[f.comp[index].quantTable]) return false;
    blocks += f.comp[index].h * f.comp[index].v;
  }
  const uint8_t* tail = s + 1 + 2 * scan.count;
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 15;
  scan.restartInterval = restartInterval;
  if (scan.count > 1 && blocks > kMaxBlocksInMcu) return false;
  // The library's checks of the scan's parameters, all fatal.
  if (scan.IsDc() ? scan.se != 0 : (scan.ss > scan.se || scan.se > 63 || scan.count != 1)) return false;
  if (scan.ah != 0 && scan.al != scan.ah - 1) return false;
  if (scan.al > kMaxAl) return false;
  // The tables the scan reads; the library makes up missing ones.
  for (int i = 0; i < scan.count; ++i) {
    if (scan.IsDc() && !scan.IsRefinement() && scan.dcTable[i] < 0) return false;
    if (!scan.IsDc() && scan.acTable[i] < 0) return false;
  }
  return CheckProgression(scan);
}

// The order the library checks, where a fault is only a warning and the
// library decodes on by rules of its own.
bool Reader::CheckProgression(const Scan& scan) {
  for (int i = 0; i < scan.count; ++i) {
    int* bits = coefBits[scan.comp[i]];
    if (!scan.IsDc() && bits[0] < 0) return false;  // AC before any DC
    for (int k = scan.ss; k <= scan.se; ++k) {
      if (scan.ah != (bits[k] < 0 ? 0 : bits[k])) return false;
      bits[k] = scan.al;
    }
  }
  return true;
}

// MCUs of a scan: blocks of the component alone, else the frame's MCUs.
size_t McusOf(const Frame& f, const Scan& scan) {
  if (scan.count == 1) {
    const FrameComponent& c = f.comp[scan.comp[0]];
    return static_cast<size_t>(c.widthInBlocks) * static_cast<size_t>(c.heightInBlocks);
  }
  return static_cast<size_t>(f.mcusWide) * static_cast<size_t>(f.mcusHigh);
}

// The scan's entropy-coded data from `pos`, cut at its restart markers.
// Returns where the marker after it starts, or 0 when the data has no end,
// its markers are out of sequence or there are fill bytes before stuffing
// (0xFF 0xFF 0x00, which the library's reader takes as data).
size_t ReadIntervals(const uint8_t* d, size_t size, size_t pos, Scan& scan) {
  size_t begin = pos;
  for (;;) {
    const void* hit = std::memchr(d + pos, 0xFF, size - pos);
    if (!hit) return 0;
    const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    size_t q = ff + 1;
    while (q < size && d[q] == 0xFF) ++q;
    if (q >= size) return 0;
    if (d[q] == 0) {
      if (q != ff + 1) return 0;
      pos = q + 1;
      continue;
    }
    scan.intervals.emplace_back(begin, ff);
    if (d[q] < kRst0 || d[q] > kRst0 + 7) return ff;
    if (scan.restartInterval == 0 || d[q] - kRst0 != static_cast<int>((scan.intervals.size() - 1) % 8)) return 0;
    begin = pos = q + 1;
  }
}

bool ReadScanData(const uint8_t* d, size_t size, size_t& pos, const Frame& f, Scan& scan) {
  const size_t end = ReadIntervals(d, size, pos, scan);
  if (end == 0) return false;
  const size_t mcus = McusOf(f, scan);
  const size_t want = scan.restartInterval ? (mcus + scan.restartInterval - 1) / scan.restartInterval : 1;
  if (scan.intervals.size() != want) return false;
  pos = end;
  return true;
}

}  // namespace

std::optional<Script> ReadScript(const uint8_t* d, size_t size) {
  if (size < 4 || d[0] != 0xFF || d[1] != kSoi) return std::nullopt;
  Reader r;
  for (size_t pos = 2;;) {
    // No marker where one belongs: the library would skip bytes, and warn.
    const std::optional<jpeg::Segment> seg = jpeg::NextSegment(d, size, pos);
    if (!seg) return std::nullopt;
    const uint8_t code = seg->code;
    if (code == kEoi) break;
    const uint8_t* s = seg->payload;
    const size_t n = seg->size;
    pos = seg->end;
    bool ok = false;
    if (r.script.scans.empty() && (code == kDqt || (code >= kApp0 && code <= kApp15)))
      r.script.outputSegments.emplace_back(seg->marker, pos);
    if (jpeg::StandsAlone(code)) {
      ok = false;  // restart markers between scans, a second start of image
    } else if (code == kSof2) {
      ok = r.ReadFrame(s, n);
    } else if (code == kDht) {
      ok = r.ReadTables(s, n);
    } else if (code == kDqt) {
      ok = r.ReadQuant(s, n);
    } else if (code == kDri) {
      ok = n == 2;
      if (ok) r.restartInterval = Be16(s);
    } else if ((code >= kApp0 && code <= kApp15) || code == kCom) {
      ok = true;
    } else if (code == kSos) {
      Scan scan;
      ok = r.ReadScanHeader(s, n, scan) && ReadScanData(d, size, pos, r.script.frame, scan);
      r.script.scans.push_back(std::move(scan));
      if (r.script.scans.size() > static_cast<size_t>(jpeg::kMaxScans)) return std::nullopt;
    }
    // Anything else: another frame kind, a second frame, arithmetic coding,
    // markers the library doesn't know.
    if (!ok) return std::nullopt;
  }
  if (r.script.scans.empty()) return std::nullopt;
  r.script.complete = true;
  for (int c = 0; c < r.script.frame.components; ++c)
    for (int k = 0; k < kBlockSize; ++k) r.script.complete = r.script.complete && r.coefBits[c][k] == 0;
  return std::move(r.script);
}

std::optional<Frame> ReadFrame(const uint8_t* payload, size_t size) {
  Reader r;
  if (!r.ReadFrame(payload, size)) return std::nullopt;
  return r.script.frame;
}

}  // namespace mivrel::jpegprog
