#include "image/jpeg/JpegSync.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/ThreadPool.h"
#include "image/jpeg/JpegHeader.h"
#include "image/jpeg/JpegHuffman.h"
#include "image/jpeg/JpegMarkers.h"
#include "image/jpeg/JpegSyncParse.h"

namespace mivrel::jpegsync {

namespace {

// Stripes a thread: on a busy machine one slow thread would hold up an even
// share; smaller pieces are taken as threads come free. A stripe costs two
// rows of context, so stripes are cut less finely than the parse's chunks.
constexpr uint64_t kStripesPerThread = 2;

// ------------------------------------------------------------------ headers

struct Component {
  int id = 0, h = 1, v = 1;
};

struct ScanComponent {
  int frameIndex = 0;
  int dcTable = 0, acTable = 0;
};

struct Frame {
  int width = 0, height = 0;
  std::vector<Component> components;
  std::vector<ScanComponent> scan;
  jpeg::HuffmanDefinition dc[4], ac[4];
  unsigned restartInterval = 0;
  size_t heightAt = 0;
  size_t sosEnd = 0;
};

// The frame's components, refused unless 3 or 4 of 8-bit samples with
// factors of 1 to 4 and distinct ids, exactly as many as the segment holds.
bool TakeComponents(const jpeg::HeaderFacts& h, Frame& f) {
  if (h.precision != 8 || h.componentCount < 3 || h.componentCount > kMaxComponents ||
      h.frame.size != 6 + 3u * static_cast<size_t>(h.componentCount))
    return false;
  for (const jpeg::FrameComponent& fc : h.components) {
    const Component c{fc.id, fc.h, fc.v};
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
    for (const Component& o : f.components)
      if (o.id == c.id) return false;
    f.components.push_back(c);
  }
  return true;
}

// The scan's components and tables: every frame component once, and a
// sequential scan (spectral selection 0 to 63, no successive approximation).
bool TakeScan(const uint8_t* d, const jpeg::HeaderFacts& h, Frame& f) {
  const uint8_t* s = d + h.scan.at;
  const size_t n = h.scan.size;
  if (n < 1) return false;
  const int count = s[0];
  if (count != static_cast<int>(f.components.size()) || n != 4 + 2u * count) return false;
  for (int i = 0; i < count; ++i) {
    ScanComponent sc;
    sc.frameIndex = -1;
    for (size_t k = 0; k < f.components.size(); ++k)
      if (f.components[k].id == s[1 + 2 * i]) sc.frameIndex = static_cast<int>(k);
    if (sc.frameIndex < 0) return false;
    for (const ScanComponent& o : f.scan)
      if (o.frameIndex == sc.frameIndex) return false;
    sc.dcTable = s[2 + 2 * i] >> 4;
    sc.acTable = s[2 + 2 * i] & 15;
    if (sc.dcTable > 3 || sc.acTable > 3) return false;
    f.scan.push_back(sc);
  }
  const uint8_t* tail = s + 1 + 2 * count;
  return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;
}

// Reads what the parse needs from the header. Anything the parallel decode
// doesn't take, or any doubt, gives nothing.
std::optional<Frame> ReadFrame(const uint8_t* d, size_t size) {
  Frame f;
  const jpeg::HeaderFacts h = jpeg::ReadHeader(d, size, [&](uint8_t code, size_t, const uint8_t* s, size_t n) {
    if (code == jpeg::kJpg || code == jpeg::kDac) return false;                        // arithmetic coding, or unknown
    if (code == jpeg::kDnl || code == jpeg::kDhp || code == jpeg::kExp) return false;  // DNL, hierarchical
    if (code == jpeg::kDht) return jpeg::ReadHuffmanTables(s, n, f.dc, f.ac);
    if (code == jpeg::kDri) {
      if (n < 2) return false;
      f.restartInterval = jpeg::Be16(s);
    }
    return true;
  });
  // Progressive, lossless, hierarchical and arithmetic frames are refused.
  if (!h.sosEnd || !h.SequentialHuffman() || !TakeComponents(h, f) || !TakeScan(d, h, f)) return std::nullopt;
  f.width = h.width;
  f.height = h.height;
  f.heightAt = h.heightAt;
  f.sosEnd = h.sosEnd;
  return f;
}

// The entropy-coded data of the scan with its stuffing removed, followed by
// zero padding, read in pieces side by side; its length in bits, or nothing
// when the scan doesn't end at the end-of-image marker (cut short, another
// scan, DNL, a restart marker).
std::optional<uint64_t> UnstuffScan(const uint8_t* d, size_t size, size_t start, size_t threads,
                                    std::unique_ptr<uint8_t[]>& out) {
  const size_t pieces = std::max<size_t>(1, std::min(threads, (size - start) / (size_t{1} << 16)));
  std::vector<jpeg::StuffedRun> p(pieces);
  for (size_t k = 0; k < pieces; ++k) {
    // A piece never starts just behind a 0xFF: the byte that follows one
    // belongs with it.
    size_t b = start + (size - start) * k / pieces;
    while (k > 0 && b < size && d[b - 1] == 0xFF) ++b;
    p[k].begin = b;
    if (k > 0) p[k - 1].end = b;
  }
  p.back().end = size;
  ParallelFor(pieces, static_cast<unsigned>(threads), [&](size_t k) {
    if (p[k].begin < p[k].end) jpeg::Unstuff(d, size, p[k], nullptr);
  });
  size_t used = 0, total = 0;
  for (; used < pieces; ++used) {
    total += p[used].out;
    if (p[used].marker != SIZE_MAX) break;
  }
  if (used == pieces) return std::nullopt;  // no marker at all: cut short
  const size_t m = p[used].marker;
  if (m + 1 >= size || d[m + 1] != jpeg::kEoi) return std::nullopt;
  out.reset(new uint8_t[total + kPadding]);
  std::vector<size_t> offsets(used + 1, 0);
  for (size_t k = 0; k < used; ++k) offsets[k + 1] = offsets[k] + p[k].out;
  ParallelFor(used + 1, static_cast<unsigned>(threads), [&](size_t k) {
    jpeg::StuffedRun again = p[k];
    again.marker = SIZE_MAX;
    if (again.begin < again.end) jpeg::Unstuff(d, size, again, out.get() + offsets[k]);
  });
  std::memset(out.get() + total, 0, kPadding);
  return uint64_t{total} * 8;
}

// ------------------------------------------------------------------- layout

// The tables the scan names, each built once.
struct Tables {
  jpeg::HuffmanTable dc[4], ac[4];
  bool dcBuilt[4] = {}, acBuilt[4] = {};

  bool Build(const Frame& f, const ScanComponent& sc) {
    if (!dcBuilt[sc.dcTable]) dcBuilt[sc.dcTable] = jpeg::BuildHuffmanTable(f.dc[sc.dcTable], true, dc[sc.dcTable]);
    if (!acBuilt[sc.acTable]) acBuilt[sc.acTable] = jpeg::BuildHuffmanTable(f.ac[sc.acTable], false, ac[sc.acTable]);
    return dcBuilt[sc.dcTable] && acBuilt[sc.acTable];
  }
};

// The shortest run of blocks whose tables repeat through the MCU.
void FindPeriod(Layout& layout) {
  for (layout.period = 1; layout.period < layout.blocks; ++layout.period) {
    if (layout.blocks % layout.period) continue;
    bool repeats = true;
    for (int b = 0; b + layout.period < layout.blocks; ++b)
      repeats = repeats && layout.dc[b] == layout.dc[b + layout.period] && layout.ac[b] == layout.ac[b + layout.period];
    if (repeats) break;
  }
  layout.units = layout.blocks / layout.period;
}

// The MCU's blocks with their tables, and the picture in MCUs; nothing when
// the frame's sampling isn't the library's, a table can't be built or an
// MCU holds more than kMaxBlocks blocks.
std::optional<Layout> MakeLayout(const Frame& frame, const Geometry& g, Tables& tables) {
  int maxH = 1, maxV = 1;
  for (const Component& c : frame.components) {
    maxH = std::max(maxH, c.h);
    maxV = std::max(maxV, c.v);
  }
  if (maxH != g.maxHSamp || maxV != g.maxVSamp) return std::nullopt;
  Layout layout;
  layout.components = static_cast<int>(frame.scan.size());
  for (size_t s = 0; s < frame.scan.size(); ++s) {
    const ScanComponent& sc = frame.scan[s];
    const Component& c = frame.components[static_cast<size_t>(sc.frameIndex)];
    if (!tables.Build(frame, sc)) return std::nullopt;
    layout.blocksOf[s] = c.h * c.v;
    for (int k = 0; k < c.h * c.v; ++k) {
      if (layout.blocks == kMaxBlocks) return std::nullopt;
      layout.dc[layout.blocks] = &tables.dc[sc.dcTable];
      layout.ac[layout.blocks] = &tables.ac[sc.acTable];
      layout.component[layout.blocks] = static_cast<int>(s);
      ++layout.blocks;
    }
  }
  FindPeriod(layout);
  const int mcuWidth = 8 * maxH, mcuHeight = 8 * maxV;
  layout.perRow = (static_cast<uint64_t>(g.width) + mcuWidth - 1) / mcuWidth;
  layout.mcuRows = (static_cast<uint64_t>(g.height) + mcuHeight - 1) / mcuHeight;
  return layout;
}

// ------------------------------------------------------------------ stripes

// A DC value as the library keeps it: 16 bits.
int32_t Dc16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// A stripe's first MCU read again: where each block starts and its DC part
// ends, and for each component its first block, which carries the whole
// DC value, and that value.
struct FirstMcu {
  uint64_t starts[kMaxBlocks + 1];
  uint64_t dcEnds[kMaxBlocks];
  int firstBlock[kMaxComponents];
  int32_t values[kMaxComponents];
};

bool ReadFirstMcu(const Layout& layout, const uint8_t* bits, uint64_t pos, const uint32_t* predictions, FirstMcu& m) {
  int32_t diffs[kMaxBlocks];
  jpeg::BitReader reader(bits, pos);
  for (int b = 0; b < layout.blocks; ++b) {
    m.starts[b] = reader.Pos();
    if (!jpeg::SkipBlock(reader, *layout.dc[b], *layout.ac[b], diffs[b], m.dcEnds[b])) return false;
  }
  m.starts[layout.blocks] = reader.Pos();
  std::fill(std::begin(m.firstBlock), std::end(m.firstBlock), -1);
  for (int b = 0; b < layout.blocks; ++b) {
    const int c = layout.component[b];
    if (m.firstBlock[c] >= 0) continue;
    m.firstBlock[c] = b;
    m.values[c] = Dc16(predictions[c] + static_cast<uint32_t>(diffs[b]));
  }
  return true;
}

// Puts the code of DC difference (or value) `v` and its extra bits.
void PutDc(StripeCode& r, const jpeg::HuffmanTable& dc, int32_t v) {
  const unsigned category = jpeg::Category(v);
  r.Put(dc.code[category], dc.length[category]);
  r.Put(jpeg::ExtraBits(v, category), category);
}

// The first MCU with each component's DC value coded against a zero
// prediction, the rest of its bits as they are; false when a table has no
// code for a value.
bool RecodeFirstMcu(const Layout& layout, const FirstMcu& m, StripeCode& r) {
  for (int c = 0; c < layout.components; ++c) {
    const unsigned category = jpeg::Category(m.values[c]);
    if (category > 15 || !layout.dc[m.firstBlock[c]]->length[category]) return false;
  }
  for (int b = 0; b < layout.blocks; ++b) {
    const int c = layout.component[b];
    if (m.firstBlock[c] != b) {
      r.Copy(m.starts[b], m.starts[b + 1]);
      continue;
    }
    PutDc(r, *layout.dc[b], m.values[c]);
    r.Copy(m.dcEnds[b], m.starts[b + 1]);
  }
  return true;
}

// Sums reachable so far, as sorted disjoint closed intervals.
using Intervals = std::vector<std::pair<int32_t, int32_t>>;

// Every a + b for a in `set` and b in one of `steps`, within +-range.
Intervals AddSteps(const Intervals& set, const Intervals& steps, int32_t range) {
  Intervals all;
  for (const auto& [a0, a1] : set)
    for (const auto& [b0, b1] : steps) {
      const int32_t lo = std::max(a0 + b0, -range), hi = std::min(a1 + b1, range);
      if (lo <= hi) all.emplace_back(lo, hi);
    }
  std::sort(all.begin(), all.end());
  Intervals merged;
  for (const auto& i : all) {
    if (!merged.empty() && i.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, i.second);
    else
      merged.push_back(i);
  }
  return merged;
}

// A value of `set` within [lo, hi], if any.
std::optional<int32_t> Within(const Intervals& set, int32_t lo, int32_t hi) {
  for (const auto& [a0, a1] : set)
    if (a0 <= hi && lo <= a1) return std::max(a0, lo);
  return std::nullopt;
}

// `count` DC differences, each with a code in `t`, whose sum is `target` to
// 16 bits (all the library keeps of a DC value); nothing when the table has
// too few codes for that in a dozen non-zero differences.
std::optional<std::vector<int32_t>> Differences(const jpeg::HuffmanTable& t, int32_t target, uint64_t count) {
  if (!t.length[0]) return std::nullopt;  // the blocks beyond the sum take 0
  Intervals steps;                        // codable non-zero differences
  for (unsigned s = 1; s <= 15; ++s) {
    if (!t.length[s]) continue;
    const auto lo = static_cast<int32_t>(1u << (s - 1)), hi = static_cast<int32_t>((1u << s) - 1);
    steps.emplace_back(lo, hi);
    steps.emplace_back(-hi, -lo);
  }
  constexpr int32_t kRange = 1 << 16;  // partial sums kept within
  const auto most = static_cast<size_t>(std::min<uint64_t>(count, 12));
  std::vector<Intervals> reach{{{0, 0}}};  // sums of k differences
  for (size_t k = 0;; ++k) {
    for (const int32_t goal : {target, target - 65536, target + 65536}) {
      if (!Within(reach[k], goal, goal)) continue;
      // Back from the goal: a step whose start the level before reached.
      std::vector<int32_t> out;
      int32_t at = goal;
      for (size_t level = k; level > 0; --level) {
        bool found = false;
        for (const auto& [lo, hi] : steps) {
          if (const auto from = Within(reach[level - 1], at - hi, at - lo)) {
            out.push_back(at - *from);
            at = *from;
            found = true;
            break;
          }
        }
        if (!found) return std::nullopt;  // can't be
      }
      out.resize(static_cast<size_t>(count), 0);
      return out;
    }
    if (k == most || steps.empty()) return std::nullopt;
    reach.push_back(AddSteps(reach[k], steps, kRange));
  }
}

// A made-up MCU row whose blocks bring each component's prediction from
// zero to predictions[c] (to 16 bits), each block with nothing but an end of
// block; false when the tables can't code that.
bool MadeUpRow(const Layout& layout, const FirstMcu& m, const uint32_t* predictions, StripeCode& r) {
  std::vector<int32_t> made[kMaxComponents];
  for (int c = 0; c < layout.components; ++c) {
    const uint64_t blocks = static_cast<uint64_t>(layout.blocksOf[c]) * layout.perRow;
    auto d = Differences(*layout.dc[m.firstBlock[c]], Dc16(predictions[c]), blocks);
    if (!d) return false;
    made[c] = std::move(*d);
  }
  int eob[kMaxBlocks];  // the shortest code that ends each block
  for (int b = 0; b < layout.blocks; ++b) {
    const jpeg::HuffmanTable& ac = *layout.ac[b];
    eob[b] = -1;
    for (int run = 0; run < 15; ++run)
      if (ac.length[run << 4] && (eob[b] < 0 || ac.length[run << 4] < ac.length[eob[b]])) eob[b] = run << 4;
    if (eob[b] < 0) return false;
  }
  size_t next[kMaxComponents] = {};
  for (uint64_t x = 0; x < layout.perRow; ++x) {
    for (int b = 0; b < layout.blocks; ++b) {
      const int c = layout.component[b];
      PutDc(r, *layout.dc[b], made[c][next[c]++]);
      r.Put(layout.ac[b]->code[eob[b]], layout.ac[b]->length[eob[b]]);
    }
  }
  return true;
}

// How the bits of the stripe of MCU rows [first, end) are written: as they
// are from the first row; else the first MCU recoded against zero
// predictions, or behind a made-up row. Nothing when neither can be coded.
std::optional<StripeCode> StripeRecipe(const Layout& layout, const uint8_t* bits, const RowStarts& rows, uint64_t first,
                                       uint64_t end) {
  StripeCode r;
  r.recipe.firstBit = rows.pos[first];
  r.recipe.endBit = rows.pos[end];
  if (first == 0) {
    r.Copy(rows.pos[first], rows.pos[end]);
    return r;
  }
  const uint32_t* predictions = &rows.dc[first * kMaxComponents];
  FirstMcu m;
  if (!ReadFirstMcu(layout, bits, rows.pos[first], predictions, m)) return std::nullopt;
  if (RecodeFirstMcu(layout, m, r)) {
    r.Copy(m.starts[layout.blocks], rows.pos[end]);
    return r;
  }
  if (!MadeUpRow(layout, m, predictions, r)) return std::nullopt;
  r.Copy(rows.pos[first], rows.pos[end]);
  r.recipe.madeUpRow = true;
  return r;
}

}  // namespace

// Writes the bits of a stripe's scan with its stuffing into room made
// beforehand (at most two bytes for every byte of bits).
struct Builder {
  uint8_t* o;
  uint64_t acc = 0;
  unsigned count = 0;  // bits in acc not yet written

  void Byte(uint8_t b) {
    *o++ = b;
    if (b == 0xFF) *o++ = 0;
  }
  void Put(uint32_t bits, unsigned n) {  // n <= 32
    if (!n) return;
    acc = acc << n | (bits & ((uint64_t{1} << n) - 1));
    count += n;
    while (count >= 8) {
      count -= 8;
      Byte(static_cast<uint8_t>(acc >> count));
    }
  }
  void Copy(const uint8_t* bits, uint64_t from, uint64_t n) {
    while (n >= 32) {
      // Four bytes at once unless one of them is 0xFF.
      const auto word = static_cast<uint32_t>(jpeg::PeekBits(bits, from) >> 32);
      acc = acc << 32 | word;
      const auto v = static_cast<uint32_t>(acc >> count);
      if (((~v - 0x01010101u) & v & 0x80808080u) == 0) {
        const uint32_t be = __builtin_bswap32(v);
        std::memcpy(o, &be, 4);
        o += 4;
      } else {
        for (int s = 24; s >= 0; s -= 8) Byte(static_cast<uint8_t>(v >> s));
      }
      from += 32;
      n -= 32;
    }
    if (n) Put(static_cast<uint32_t>(jpeg::PeekBits(bits, from) >> (64 - n)), static_cast<unsigned>(n));
  }
  void Finish() {
    if (count) Put(0xFF, 8 - count);  // padding of 1-bits
  }
};

std::optional<Plan> Plan::Make(const uint8_t* data, size_t size, const Geometry& g, int maxStripes,
                               const std::atomic<bool>* cancel) {
  try {
    return MakeOrThrow(data, size, g, maxStripes, cancel);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the decode on one thread needs far less
  }
}

std::optional<Plan> Plan::MakeOrThrow(const uint8_t* data, size_t size, const Geometry& g, int maxStripes,
                                      const std::atomic<bool>* cancel) {
  if (maxStripes < 2 || g.restartInterval != 0 || g.width <= 0 || g.height <= 0) return std::nullopt;
  const std::optional<Frame> frame = ReadFrame(data, size);
  if (!frame || frame->restartInterval != 0 || frame->width != g.width || frame->height != g.height)
    return std::nullopt;
  const auto tables = std::make_unique<Tables>();
  const std::optional<Layout> layout = MakeLayout(*frame, g, *tables);
  if (!layout) return std::nullopt;

  Plan plan;
  plan.data_ = data;
  plan.headerEnd_ = frame->sosEnd;
  plan.heightAt_ = frame->heightAt;
  const std::optional<uint64_t> totalBits =
      UnstuffScan(data, size, frame->sosEnd, static_cast<size_t>(maxStripes), plan.bits_);
  if (!totalBits || *totalBits >= (uint64_t{1} << 32) - 8 * kPadding) return std::nullopt;  // bits fit 32 bits
  const uint64_t mcuRows = layout->mcuRows;
  const uint64_t stripeCount = std::min<uint64_t>(mcuRows, kStripesPerThread * static_cast<uint64_t>(maxStripes));
  if (stripeCount < 2) return std::nullopt;
  const std::optional<RowStarts> rows = ParseRowStarts(*layout, plan.bits_.get(), *totalBits, maxStripes, cancel);
  if (!rows) return std::nullopt;

  // The stripes: rows cut evenly, one MCU row of context on either side.
  const int mcuHeight = 8 * g.maxVSamp;
  auto pixelRow = [&](uint64_t mcuRow) {
    return static_cast<int>(std::min<uint64_t>(mcuRow * mcuHeight, static_cast<uint64_t>(g.height)));
  };
  for (uint64_t i = 0; i < stripeCount; ++i) {
    const uint64_t keepFirst = i * mcuRows / stripeCount;
    const uint64_t keepEnd = (i + 1) * mcuRows / stripeCount;
    const uint64_t first = keepFirst > 0 ? keepFirst - 1 : 0;
    const uint64_t end = std::min(mcuRows, keepEnd + 1);
    std::optional<StripeCode> r = StripeRecipe(*layout, plan.bits_.get(), *rows, first, end);
    if (!r) return std::nullopt;
    const int imageFirst = pixelRow(first) - (r->recipe.madeUpRow ? mcuHeight : 0);
    plan.stripes_.push_back(Stripe{imageFirst, pixelRow(end), pixelRow(keepFirst), pixelRow(keepEnd), 0, 0});
    plan.recipes_.push_back(std::move(*r));
  }
  plan.bodies_.resize(plan.stripes_.size());
  return plan;
}

std::vector<uint8_t> Plan::Header(size_t i) const {
  const Stripe& s = stripes_[i];
  return jpegstripes::HeadersWithHeight(data_, headerEnd_, heightAt_, s.imageEndRow - s.imageFirstRow);
}

std::vector<Plan::Piece> Plan::Pieces(size_t i, const std::vector<uint8_t>& header) const {
  const StripeCode& r = recipes_[i];
  uint64_t bits = 0;
  for (const StripeCode::Segment& seg : r.segments) bits += seg.count;
  // Room for every byte stuffed; only what is written is ever touched.
  Body& body = bodies_[i];
  body.bytes.reset(new uint8_t[static_cast<size_t>(bits / 8) * 2 + 16]);
  Builder b{body.bytes.get()};
  for (const StripeCode::Segment& seg : r.segments) {
    if (seg.copy)
      b.Copy(bits_.get(), seg.from, seg.count);
    else
      b.Put(static_cast<uint32_t>(seg.from), static_cast<unsigned>(seg.count));
  }
  b.Finish();
  *b.o++ = 0xFF;
  *b.o++ = jpeg::kEoi;
  body.size = static_cast<size_t>(b.o - body.bytes.get());
  return {{header.data(), header.size()}, {body.bytes.get(), body.size}};
}

std::vector<uint8_t> Plan::Build(size_t i) const {
  std::vector<uint8_t> out = Header(i);
  for (const Piece& p : Pieces(i, out)) {
    if (p.data != out.data()) out.insert(out.end(), p.data, p.data + p.size);
  }
  return out;
}

}  // namespace mivrel::jpegsync
