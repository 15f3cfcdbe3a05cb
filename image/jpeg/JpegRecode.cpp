#include "image/jpeg/JpegRecode.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/ImageErrors.h"
#include "image/jpeg/JpegHuffman.h"
#include "image/jpeg/JpegMarkers.h"
#include "image/jpeg/JpegWorking.h"

namespace mivrel::jpegprog {

namespace {

using Code = RecodePlan::Code;

constexpr int kMaxCodeLength = 16;
constexpr unsigned kEob = 0x00, kZrl = 0xF0;
// Bytes one MCU may take at most: 10 blocks of 64 codes of 31 bits, every
// byte stuffed.
constexpr size_t kMcuBytes = kMaxBlocksInMcu * 64 * 4 * 2;

// The symbols of one block as a sequential scan codes them, against the
// component's last DC value. False for a value no sequential file carries.
template <class Sink>
[[gnu::always_inline]] inline bool CodeBlock(Sink& sink, const int16_t* coef, uint64_t mask, int& last) {
  const int diff = coef[0] - last;
  last = coef[0];
  const unsigned s = jpeg::Category(diff);
  if (s > 15) return false;
  sink.Dc(s, jpeg::ExtraBits(diff, s));
  unsigned prev = 0;
  for (uint64_t m = mask & ~uint64_t{1}; m; m &= m - 1) {
    const auto k = static_cast<unsigned>(__builtin_ctzll(m));
    const int v = coef[kNatural[k]];
    const unsigned size = jpeg::Category(v);
    if (size == 0 || size > 15) return false;
    unsigned run = k - prev - 1;
    prev = k;
    for (; run > 15; run -= 16) sink.Ac(kZrl, 0, 0);
    sink.Ac(run << 4 | size, jpeg::ExtraBits(v, size), size);
  }
  if (prev < 63) sink.Ac(kEob, 0, 0);
  return true;
}

struct Counter {
  uint32_t dc[256] = {}, ac[256] = {};
  void Dc(unsigned s, unsigned) { ++dc[s]; }
  void Ac(unsigned sym, unsigned, unsigned) { ++ac[sym]; }
};

struct Writer {
  uint8_t* o;
  const Code* dc;
  const Code* ac;
  uint64_t acc = 0;
  unsigned n = 0;

  [[gnu::always_inline]] void Put(uint32_t bits, unsigned length) {
    acc = acc << length | bits;
    n += length;
    if (n >= 32) Flush();
  }
  [[gnu::always_inline]] void Flush() {
    while (n >= 8) {
      n -= 8;
      const auto b = static_cast<uint8_t>(acc >> n);
      *o++ = b;
      if (b == 0xFF) *o++ = 0;
    }
  }
  void Dc(unsigned s, unsigned extra) { Put(uint32_t{dc[s].bits} << s | extra, dc[s].length + s); }
  void Ac(unsigned sym, unsigned extra, unsigned size) {
    Put(uint32_t{ac[sym].bits} << size | extra, ac[sym].length + size);
  }
  // Pads the last byte with ones, as encoders do.
  void Finish() {
    const unsigned pad = (8 - n % 8) % 8;
    Put((1u << pad) - 1, pad);
    Flush();
  }
};

// Code lengths of at most 16 bits for the symbols, every one of those
// counted getting a code and none the all-ones code, as the standard's
// procedure (K.2) gives them: counts[l] codes of length l, values in order.
void OptimalTable(const uint32_t* counted, HuffmanDefinition& def) {
  constexpr int kLongest = 32;
  uint64_t freq[257];
  for (int i = 0; i < 256; ++i) freq[i] = counted[i];
  freq[256] = 1;  // reserved, so that no code is all ones
  int size[257] = {}, others[257];
  std::fill(std::begin(others), std::end(others), -1);
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (++size[c1]; others[c1] >= 0; ++size[c1]) c1 = others[c1];
    others[c1] = c2;
    for (++size[c2]; others[c2] >= 0; ++size[c2]) c2 = others[c2];
  }
  int bits[kLongest + 1] = {};
  for (int i = 0; i <= 256; ++i)
    if (size[i]) ++bits[size[i]];
  for (int i = kLongest; i > kMaxCodeLength; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  int longest = kMaxCodeLength;
  while (bits[longest] == 0) --longest;
  --bits[longest];  // the reserved symbol's code
  def = HuffmanDefinition{};
  def.defined = true;
  for (int l = 1; l <= kMaxCodeLength; ++l) def.counts[l] = static_cast<uint8_t>(bits[l]);
  for (int l = 1; l <= kLongest; ++l)
    for (int i = 0; i < 256; ++i)
      if (size[i] == l) def.values[def.symbols++] = static_cast<uint8_t>(i);
}

// The codes a decoder reads the definition as.
void CodesOf(const HuffmanDefinition& def, bool isDc, Code* codes) {
  jpeg::HuffmanTable t;
  jpeg::BuildHuffmanTable(def, isDc, t);  // a table OptimalTable made always builds
  for (int i = 0; i < 256; ++i) codes[i] = {t.code[i], t.length[i]};
}

void PutTable(std::vector<uint8_t>& out, int index, const HuffmanDefinition& def) {
  out.push_back(static_cast<uint8_t>(index));
  out.insert(out.end(), def.counts + 1, def.counts + 17);
  out.insert(out.end(), def.values, def.values + def.symbols);
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Blocks in an MCU of a scan of every component.
int BlocksInMcu(const Frame& f) {
  int blocks = 0;
  for (int ci = 0; ci < f.components; ++ci) blocks += f.comp[ci].h * f.comp[ci].v;
  return blocks;
}

// Runs code(block, mask, component) over the blocks of MCU rows [first, end)
// in a sequential scan's order; false as soon as one returns false.
template <class F>
bool ForEachBlock(const Frame& f, const Coefficients& c, int first, int end, F&& code) {
  for (int my = first; my < end; ++my)
    for (int mx = 0; mx < f.mcusWide; ++mx)
      for (int ci = 0; ci < f.components; ++ci) {
        const FrameComponent& fc = f.comp[ci];
        for (int y = 0; y < fc.v; ++y)
          for (int x = 0; x < fc.h; ++x) {
            const int row = my * fc.v + y, col = mx * fc.h + x;
            const int16_t* block = c.Block(ci, row, col);
            if (!code(block, AcNonZero(block), ci)) return false;
          }
      }
  return true;
}

// The Huffman tables for the blocks of MCU rows [first, end), with a code
// for every other symbol too, into `dc` and `ac`; and their segment and
// the start of the scan, appended to `out`.
void PutTablesAndScan(const Frame& f, const Coefficients& c, int first, int end, Code* dc, Code* ac,
                      std::vector<uint8_t>& out) {
  Counter counts;
  int last[kMaxComponents] = {};
  ForEachBlock(f, c, first, end, [&](const int16_t* coef, uint64_t mask, int ci) {
    CodeBlock(counts, coef, mask, last[ci]);
    return true;
  });
  for (unsigned s = 0; s < 16; ++s) counts.dc[s] += 1;
  for (unsigned run = 0; run < 16; ++run)
    for (unsigned s = run == 0 || run == 15 ? 0 : 1; s < 16; ++s) counts.ac[run << 4 | s] += 1;
  HuffmanDefinition dcDef, acDef;
  OptimalTable(counts.dc, dcDef);
  OptimalTable(counts.ac, acDef);
  CodesOf(dcDef, true, dc);
  CodesOf(acDef, false, ac);
  const size_t at = out.size();
  out.insert(out.end(), {0xFF, jpeg::kDht, 0, 0});
  PutTable(out, 0x00, dcDef);
  PutTable(out, 0x10, acDef);
  out[at + 2] = static_cast<uint8_t>((out.size() - at - 2) >> 8);
  out[at + 3] = static_cast<uint8_t>(out.size() - at - 2);
  out.insert(out.end(), {0xFF, jpeg::kSos});
  Put16(out, 6 + 2u * static_cast<unsigned>(f.components));
  out.push_back(static_cast<uint8_t>(f.components));
  for (int ci = 0; ci < f.components; ++ci) out.insert(out.end(), {static_cast<uint8_t>(f.comp[ci].id), 0});
  out.insert(out.end(), {0, 63, 0});
}

}  // namespace

uint64_t RoadBytes(const Frame& f, size_t fileSize, unsigned threads) {
  const uint64_t stripes = std::min<uint64_t>(uint64_t{threads} * kStripesPerThread, static_cast<uint64_t>(f.mcusHigh));
  const uint64_t inFlight = std::min<uint64_t>(threads, stripes);
  // A chunk holds at least an MCU row, at about the file's bytes a row.
  const uint64_t row = uint64_t{fileSize} / static_cast<uint64_t>(std::max(f.mcusHigh, 1));
  const uint64_t chunk = std::max<uint64_t>(kStripeChunkBytes, 2 * row) + kMcuBytes;
  const uint64_t stripe = chunk + jpeg::LibraryRowBytes(static_cast<uint64_t>(f.width), f.maxV, f.components);
  const uint64_t scans = uint64_t{threads} * kScanWindowBytes;
  return CoefficientBytes(f) + std::max(scans, inFlight * stripe);
}

std::optional<RecodePlan> RecodePlan::Make(const uint8_t* data, const Script& script, Coefficients& coefficients,
                                           int maxStripes) {
  const Frame& f = script.frame;
  if (!script.complete || maxStripes < 2 || f.mcusHigh < 2) return std::nullopt;
  // The stripes are interleaved scans: a frame whose MCU holds more blocks
  // than one may (its scans all of one component) is the library's alone.
  if (BlocksInMcu(f) > kMaxBlocksInMcu) return std::nullopt;
  RecodePlan plan;
  plan.data_ = data;
  plan.frame_ = f;
  plan.outputSegments_ = script.outputSegments;
  plan.coefficients_ = &coefficients;
  plan.readers_ = std::make_unique<Readers>();
  plan.readers_->left.assign(static_cast<size_t>(f.mcusHigh), 0);

  const int mcuHeight = 8 * f.maxV;
  const int count = std::min(maxStripes, f.mcusHigh);
  auto pixelRow = [&](int mcuRow) { return std::min(mcuRow * mcuHeight, f.height); };
  for (int i = 0; i < count; ++i) {
    const int keepFirst = static_cast<int>(static_cast<int64_t>(i) * f.mcusHigh / count);
    const int keepEnd = static_cast<int>(static_cast<int64_t>(i + 1) * f.mcusHigh / count);
    // One MCU row of context on either side: every row the upsampler reads
    // past the stripe's edges.
    const int first = std::max(0, keepFirst - 1), end = std::min(f.mcusHigh, keepEnd + 1);
    plan.stripes_.push_back(
        jpegstripes::Stripe{pixelRow(first), pixelRow(end), pixelRow(keepFirst), pixelRow(keepEnd), 0, 0});
    for (int r = first; r < end; ++r) ++plan.readers_->left[static_cast<size_t>(r)];
  }
  return plan;
}

void RecodePlan::Coded(int first, int end) const {
  std::lock_guard<std::mutex> lock(readers_->mutex);
  std::vector<int>& left = readers_->left;
  int freedFirst = end, freedEnd = first;
  for (int r = first; r < end; ++r)
    if (--left[static_cast<size_t>(r)] == 0) {
      freedFirst = std::min(freedFirst, r);
      freedEnd = r + 1;
    }
  if (freedFirst >= freedEnd) return;
  // The run of rows no stripe reads any more around those just freed: the
  // pages across its edges hold rows still to be coded.
  int runFirst = freedFirst, runEnd = freedEnd;
  while (runFirst > 0 && left[static_cast<size_t>(runFirst - 1)] == 0) --runFirst;
  while (runEnd < frame_.mcusHigh && left[static_cast<size_t>(runEnd)] == 0) ++runEnd;
  for (int ci = 0; ci < frame_.components; ++ci) {
    const int v = frame_.comp[ci].v;
    coefficients_->Release(ci, freedFirst * v, freedEnd * v, runFirst * v, runEnd * v);
  }
}

std::vector<uint8_t> RecodePlan::Header(size_t i) const {
  const jpegstripes::Stripe& s = stripes_[i];
  std::vector<uint8_t> h = {0xFF, jpeg::kSoi};
  for (const auto& [b, e] : outputSegments_) h.insert(h.end(), data_ + b, data_ + e);
  // Extended sequential: quantisation tables of 16 bits are allowed.
  h.insert(h.end(), {0xFF, jpeg::kSof1});
  Put16(h, 8 + 3u * static_cast<unsigned>(frame_.components));
  h.push_back(8);
  Put16(h, static_cast<unsigned>(s.imageEndRow - s.imageFirstRow));
  Put16(h, static_cast<unsigned>(frame_.width));
  h.push_back(static_cast<uint8_t>(frame_.components));
  for (int ci = 0; ci < frame_.components; ++ci) {
    const FrameComponent& c = frame_.comp[ci];
    h.insert(h.end(), {static_cast<uint8_t>(c.id), static_cast<uint8_t>(c.h << 4 | c.v),
                       static_cast<uint8_t>(c.quantTable)});
  }
  return h;
}

std::vector<RecodePlan::Piece> RecodePlan::Pieces(size_t, const std::vector<uint8_t>& header) const {
  return {{header.data(), header.size()}};
}

std::function<std::optional<RecodePlan::Piece>()> RecodePlan::Stream(size_t i, const ScanProgress* progress) const {
  const int mcuHeight = 8 * frame_.maxV;
  struct State {
    std::vector<uint8_t> bytes;
    int first = 0, row = 0, end = 0;
    int given = 0;  // rows [first, given) given back
    int last[kMaxComponents] = {};
    uint64_t acc = 0;
    unsigned n = 0;
    bool started = false, done = false;
    Code dc[256], ac[256];
    // Set with a progress: the stripe's rows are given back as they are
    // coded (the stream reads them no more), and the rest once its stream
    // is gone, however far libjpeg read it.
    const RecodePlan* plan = nullptr;
    void Give(int to) {
      if (plan && to > given) plan->Coded(given, to);
      given = std::max(given, to);
    }
    ~State() { Give(end); }
  };
  auto st = std::make_shared<State>();
  st->first = st->row = st->given = stripes_[i].imageFirstRow / mcuHeight;
  if (progress) st->plan = this;
  st->end = (stripes_[i].imageEndRow + mcuHeight - 1) / mcuHeight;
  const int blocksInMcu = BlocksInMcu(frame_);
  // Whether the scans are done with MCU rows [0, end).
  auto ready = [this, progress](int end) {
    for (int ci = 0; progress && ci < frame_.components; ++ci)
      if (!progress->Await(ci, end * frame_.comp[ci].v)) return false;
    return true;
  };
  return [this, st, blocksInMcu, ready]() -> std::optional<Piece> {
    if (st->done) return Piece{nullptr, 0};
    size_t used = 0;
    if (!st->started) {
      const int tableEnd = std::min(st->end, st->row + kTableRows);
      if (!ready(tableEnd)) return std::nullopt;
      st->bytes.clear();
      PutTablesAndScan(frame_, *coefficients_, st->row, tableEnd, st->dc, st->ac, st->bytes);
      used = st->bytes.size();
      st->started = true;
    }
    // Whole MCU rows, up to about this many bytes a chunk.
    if (st->bytes.size() < used + kStripeChunkBytes + kMcuBytes) st->bytes.resize(used + kStripeChunkBytes + kMcuBytes);
    Writer w{st->bytes.data() + used, st->dc, st->ac, st->acc, st->n};
    int inMcu = 0;
    auto code = [&](const int16_t* coef, uint64_t mask, int ci) {
      if (inMcu++ == 0) {
        // Room for the next MCU, however it codes.
        const size_t at = static_cast<size_t>(w.o - st->bytes.data());
        if (st->bytes.size() - at < kMcuBytes) {
          st->bytes.resize(st->bytes.size() * 2);
          w.o = st->bytes.data() + at;
        }
      }
      if (inMcu == blocksInMcu) inMcu = 0;
      return CodeBlock(w, coef, mask, st->last[ci]);
    };
    while (st->row < st->end && static_cast<size_t>(w.o - st->bytes.data()) < kStripeChunkBytes) {
      if (!ready(st->row + 1) || !ForEachBlock(frame_, *coefficients_, st->row, st->row + 1, code))
        return std::nullopt;
      ++st->row;
    }
    st->Give(st->row);
    if (st->row == st->end) {
      w.Finish();
      *w.o++ = 0xFF;
      *w.o++ = jpeg::kEoi;
      st->done = true;
    }
    st->acc = w.acc;
    st->n = w.n;
    return Piece{st->bytes.data(), static_cast<size_t>(w.o - st->bytes.data())};
  };
}

std::vector<uint8_t> RecodePlan::Build(size_t i) const {
  std::vector<uint8_t> out = Header(i);
  const auto stream = Stream(i);
  for (;;) {
    const std::optional<Piece> p = stream();
    if (!p) throw EJPEG(JERR_BAD_DCT_COEF);
    if (p->size == 0) return out;
    out.insert(out.end(), p->data, p->data + p->size);
  }
}

}  // namespace mivrel::jpegprog
