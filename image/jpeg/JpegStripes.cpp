#include "image/jpeg/JpegStripes.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "image/jpeg/JpegHeader.h"
#include "image/jpeg/JpegMarkers.h"

namespace mivrel::jpegstripes {

namespace {

using jpeg::Be16;
using jpeg::kEoi;
using jpeg::kRst0;

// The entropy-coded intervals of the one scan: restart markers must come in
// their cyclic order, without fill bytes anywhere, and the scan must end at
// the end-of-image marker.
bool ReadSegments(const uint8_t* d, size_t size, size_t start, std::vector<std::pair<size_t, size_t>>& out) {
  size_t segStart = start;
  size_t pos = start;
  int expect = 0;
  for (;;) {
    const void* hit = pos < size ? std::memchr(d + pos, 0xFF, size - pos) : nullptr;
    if (!hit) return false;  // cut short
    const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    size_t at = ff + 1;
    if (at >= size) return false;
    // Fill bytes: the library's fast and careful bit readers take a run of
    // them differently, and which one reads it depends on the buffering, so
    // a stripe could differ from the whole file. Only one thread reads them.
    if (d[at] == 0xFF) return false;
    const uint8_t code = d[at];
    pos = at + 1;
    if (code == 0) continue;  // a stuffed 0xFF data byte
    if (code == kRst0 + expect) {
      out.emplace_back(segStart, ff);
      segStart = pos;
      expect = (expect + 1) & 7;
      continue;
    }
    if (code == kEoi) {
      out.emplace_back(segStart, ff);
      return true;
    }
    return false;  // another marker inside the scan, or a restart out of order
  }
}

}  // namespace

std::optional<Plan> Plan::Make(const uint8_t* data, size_t size, const Geometry& g, int maxStripes) {
  if (maxStripes < 2 || g.restartInterval == 0 || g.width <= 0 || g.height <= 0 || g.maxHSamp <= 0 ||
      g.maxVSamp <= 0)
    return std::nullopt;
  const jpeg::HeaderFacts header = jpeg::ReadHeader(data, size);
  if (!header.sosEnd || !header.SequentialHuffman()) return std::nullopt;
  Plan plan;
  plan.data_ = data;
  plan.headerEnd_ = header.sosEnd;
  plan.heightAt_ = header.heightAt;
  if (Be16(data + plan.heightAt_) != static_cast<unsigned>(g.height)) return std::nullopt;

  const int mcuWidth = 8 * g.maxHSamp;
  const int mcuHeight = 8 * g.maxVSamp;
  const uint64_t perRow = (static_cast<uint64_t>(g.width) + mcuWidth - 1) / mcuWidth;
  const uint64_t mcuRows = (static_cast<uint64_t>(g.height) + mcuHeight - 1) / mcuHeight;
  const uint64_t interval = g.restartInterval;
  const uint64_t intervals = (perRow * mcuRows + interval - 1) / interval;
  if (!ReadSegments(data, size, plan.headerEnd_, plan.segments_) || plan.segments_.size() != intervals)
    return std::nullopt;

  // A stripe may begin only at an MCU row that starts an interval: every
  // `step` rows.
  const uint64_t step = interval / std::gcd(interval, perRow);
  const uint64_t units = (mcuRows + step - 1) / step;
  const uint64_t count = std::min<uint64_t>(units, static_cast<uint64_t>(maxStripes));
  if (count < 2) return std::nullopt;
  auto segmentOf = [&](uint64_t mcuRow) {
    return mcuRow >= mcuRows ? plan.segments_.size() : static_cast<size_t>(mcuRow * perRow / interval);
  };
  auto pixelRow = [&](uint64_t mcuRow) {
    return static_cast<int>(std::min<uint64_t>(mcuRow * mcuHeight, static_cast<uint64_t>(g.height)));
  };
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t keepFirst = i * units / count * step;
    const uint64_t keepEnd = std::min(mcuRows, (i + 1) * units / count * step);
    // One cut step of overlap on either side: at least one MCU row, which
    // holds every row that the upsampler reads past the stripe's edges.
    const uint64_t first = keepFirst >= step ? keepFirst - step : 0;
    const uint64_t end = std::min(mcuRows, keepEnd + step);
    plan.stripes_.push_back(Stripe{pixelRow(first), pixelRow(end), pixelRow(keepFirst), pixelRow(keepEnd),
                                   segmentOf(first), segmentOf(end)});
  }
  return plan;
}

std::vector<uint8_t> HeadersWithHeight(const uint8_t* data, size_t headerEnd, size_t heightAt, int height) {
  std::vector<uint8_t> out(data, data + headerEnd);
  out[heightAt] = static_cast<uint8_t>(static_cast<unsigned>(height) >> 8);
  out[heightAt + 1] = static_cast<uint8_t>(height);
  return out;
}

std::vector<uint8_t> Plan::Header(size_t i) const {
  const Stripe& s = stripes_[i];
  return jpegstripes::HeadersWithHeight(data_, headerEnd_, heightAt_, s.imageEndRow - s.imageFirstRow);
}

std::vector<Plan::Piece> Plan::Pieces(size_t i, const std::vector<uint8_t>& header) const {
  static const uint8_t kMarkers[9][2] = {{0xFF, 0xD0}, {0xFF, 0xD1}, {0xFF, 0xD2}, {0xFF, 0xD3}, {0xFF, 0xD4},
                                         {0xFF, 0xD5}, {0xFF, 0xD6}, {0xFF, 0xD7}, {0xFF, kEoi}};
  const Stripe& s = stripes_[i];
  std::vector<Piece> out;
  out.reserve(2 * (s.endSegment - s.firstSegment) + 1);
  out.push_back({header.data(), header.size()});
  for (size_t k = s.firstSegment; k < s.endSegment; ++k) {
    if (k > s.firstSegment) out.push_back({kMarkers[(k - s.firstSegment - 1) & 7], 2});
    out.push_back({data_ + segments_[k].first, segments_[k].second - segments_[k].first});
  }
  out.push_back({kMarkers[8], 2});
  return out;
}

std::vector<uint8_t> Plan::Build(size_t i) const {
  const std::vector<uint8_t> header = Header(i);
  std::vector<uint8_t> out;
  for (const Piece& p : Pieces(i, header)) out.insert(out.end(), p.data, p.data + p.size);
  return out;
}

}  // namespace mivrel::jpegstripes
