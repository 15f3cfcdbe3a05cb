#include "image/jpeg/JpegSync.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "base/ThreadPool.h"
#include "image/jpeg/JpegHeader.h"
#include "image/jpeg/JpegMarkers.h"

namespace mivrel::jpegsync {

namespace {

constexpr int kMaxBlocks = 10;  // blocks in one MCU of an interleaved scan
constexpr int kMaxComponents = 4;
// Zero bytes behind the data: more than one MCU can read (10 blocks of 64
// codes of at most 31 bits), so the parse checks the end once per MCU only.
constexpr size_t kPadding = 4096;
// Chunks of fewer bits are not worth a thread, and a parse may need
// thousands of bits to fall into step (the caller sends only large
// pictures here unless told the threads).
constexpr uint64_t kMinChunkBits = uint64_t{1024} * 8;
// How far a chunk's parse may go on into the next to meet that one's: past
// a chunk, and past 1 Mbit, the file decodes on one thread. Parses from a
// random bit of real photos meet the true one within 25 kbit.
constexpr uint64_t kMaxOvershootBits = uint64_t{1} << 20;
// Chunks and stripes a thread: on a busy machine one slow thread would hold
// up an even share; smaller pieces are taken as threads come free. A stripe
// costs two rows of context, so stripes are cut less finely.
constexpr uint64_t kChunksPerThread = 3;
constexpr uint64_t kStripesPerThread = 2;
// Units parsed between polls of the cancel flag.
constexpr unsigned kPollEvery = 1024;
// Memory for the parse's records, beyond which the file decodes on one
// thread: more than 150 MB of CMYK pictures (4:2:0 needs 17 bytes an MCU).
constexpr uint64_t kMaxRecordBytes = uint64_t{128} << 20;


// ------------------------------------------------------------------ headers

struct HuffDefinition {
  bool defined = false;
  uint8_t counts[17] = {};  // codes of each length 1..16
  uint8_t values[256] = {};
  int symbols = 0;
};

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
  HuffDefinition dc[4], ac[4];
  unsigned restartInterval = 0;
  size_t heightAt = 0;
  size_t sosEnd = 0;
};

// Reads the tables of one DHT segment into `dc` and `ac` by their index;
// false for a segment in any doubt.
bool ReadHuffmanTables(const uint8_t* s, size_t n, HuffDefinition* dc, HuffDefinition* ac) {
  size_t at = 0;
  while (at < n) {
    if (n - at < 17) return false;
    const int index = s[at];
    if ((index & 0xEF) > 3) return false;
    HuffDefinition& t = (index & 0x10) ? ac[index & 3] : dc[index & 3];
    t = HuffDefinition{};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += t.counts[l] = s[at + l];
    at += 17;
    if (total > 256 || static_cast<size_t>(total) > n - at) return false;
    std::memcpy(t.values, s + at, static_cast<size_t>(total));
    t.symbols = total;
    t.defined = true;
    at += static_cast<size_t>(total);
  }
  return true;
}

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
    if (code == jpeg::kJpg || code == jpeg::kDac) return false;  // arithmetic coding, or unknown
    if (code == jpeg::kDnl || code == jpeg::kDhp || code == jpeg::kExp) return false;  // DNL, hierarchical
    if (code == jpeg::kDht) return ReadHuffmanTables(s, n, f.dc, f.ac);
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

// Runs work(i) for every i below n side by side on the pool, on at most
// `threads` threads, the caller working too.
void RunSideBySide(size_t n, size_t threads, const std::function<void(size_t)>& work) {
  ParallelFor(n, static_cast<unsigned>(threads), work);
}

// Where a piece of the scan's bytes ends in the unstuffed data, and the
// first marker in it.
struct Piece {
  size_t begin = 0, end = 0;  // raw bytes
  size_t out = 0;             // unstuffed bytes up to the marker or the end
  size_t marker = SIZE_MAX;   // offset of the 0xFF that starts it
};

// Reads one piece, writing its bytes without stuffing to `o` when given.
// 0xFF 0x00 is a data byte 0xFF; anything else after 0xFF ends the data.
// Fill bytes (0xFF 0xFF) count as the end too: the library's fast path and
// its careful path read them inside a scan in different ways, so only the
// decode on one thread may show what they give.
void UnstuffPiece(const uint8_t* d, size_t size, Piece& p, uint8_t* o) {
  size_t pos = p.begin, n = 0;
  while (pos < p.end) {
    const void* hit = std::memchr(d + pos, 0xFF, p.end - pos);
    const size_t ff = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d) : p.end;
    if (o) std::memcpy(o + n, d + pos, ff - pos);
    n += ff - pos;
    if (!hit) break;
    if (ff + 1 < size && d[ff + 1] == 0) {
      if (o) o[n] = 0xFF;
      ++n;
      pos = ff + 2;
      continue;
    }
    p.marker = ff;  // a marker, fill bytes, or the file's end within a marker
    break;
  }
  p.out = n;
}

// The entropy-coded data of the scan with its stuffing removed, followed by
// zero padding, read in pieces side by side; its length in bits, or nothing
// when the scan doesn't end at the end-of-image marker (cut short, another
// scan, DNL, a restart marker).
std::optional<uint64_t> Unstuff(const uint8_t* d, size_t size, size_t start, size_t threads,
                                std::unique_ptr<uint8_t[]>& out) {
  const size_t pieces = std::max<size_t>(1, std::min(threads, (size - start) / (size_t{1} << 16)));
  std::vector<Piece> p(pieces);
  for (size_t k = 0; k < pieces; ++k) {
    // A piece never starts just behind a 0xFF: the byte that follows one
    // belongs with it.
    size_t b = start + (size - start) * k / pieces;
    while (k > 0 && b < size && d[b - 1] == 0xFF) ++b;
    p[k].begin = b;
    if (k > 0) p[k - 1].end = b;
  }
  p.back().end = size;
  RunSideBySide(pieces, threads, [&](size_t k) {
    if (p[k].begin < p[k].end) UnstuffPiece(d, size, p[k], nullptr);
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
  RunSideBySide(used + 1, threads, [&](size_t k) {
    Piece again = p[k];
    again.marker = SIZE_MAX;
    if (again.begin < again.end) UnstuffPiece(d, size, again, out.get() + offsets[k]);
  });
  std::memset(out.get() + total, 0, kPadding);
  return uint64_t{total} * 8;
}

// ------------------------------------------------------------------ Huffman

// Codes of up to this many bits are found by one look-up.
constexpr int kLook = 11;
constexpr int kPairLook = 12;

// How far the coefficient index moves for an AC symbol: past the coded
// coefficient and its run of zeros, 16 for a run of 16 zeros, and 64 for
// the end of the block, which always ends the block's loop.
unsigned Advance(unsigned symbol) {
  const unsigned extra = symbol & 15, run = symbol >> 4;
  return extra ? run + 1 : run == 15 ? 16 : 64;
}

// The symbol whose code begins the 16 bits `window` (first bit highest),
// with its length; -1 for none. As the library decodes.
int DecodeWindow(const int32_t* maxcode, const int32_t* valoffset, const uint8_t* values, uint32_t window,
                 unsigned& length) {
  for (unsigned l = 1; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(window >> (16 - l));
    if (code <= maxcode[l]) {
      length = l;
      return values[(code + valoffset[l]) & 0xFF];
    }
  }
  return -1;
}

// A decoding table, built as the library builds its own, so that the same
// tables are refused. For AC tables a fast entry holds the code length plus
// the extra bits (bits 0-5) and how far the coefficient index moves (bits
// 6-10, 0 for end of block); for DC tables the code length (bits 0-4) and
// the extra bits (5-8). 0: a longer code, or none.
struct Table {
  uint16_t fast[1 << kLook] = {};
  // AC tables only: two codes with their extra bits at once where both fit
  // in kPairLook bits (see PairEntry); 0 where the first doesn't.
  uint32_t pair[1 << kPairLook] = {};
  int32_t maxcode[18] = {};
  int32_t valoffset[18] = {};
  uint8_t values[256] = {};
  uint16_t code[256] = {};   // for coding, by symbol
  uint8_t length[256] = {};  // 0: the symbol has no code
};

bool BuildTable(const HuffDefinition& def, bool isDc, Table& t) {
  if (!def.defined) return false;
  uint8_t sizes[257] = {};
  uint32_t codes[257] = {};
  int p = 0;
  for (int l = 1; l <= 16; ++l)
    for (int i = 0; i < def.counts[l]; ++i) sizes[p++] = static_cast<uint8_t>(l);
  sizes[p] = 0;
  uint32_t code = 0;
  int si = sizes[0];
  p = 0;
  while (sizes[p]) {
    while (sizes[p] == si) codes[p++] = code++;
    if (code >= (uint32_t{1} << si)) return false;  // more codes than the length allows
    code <<= 1;
    ++si;
  }
  p = 0;
  for (int l = 1; l <= 16; ++l) {
    if (def.counts[l]) {
      t.valoffset[l] = p - static_cast<int32_t>(codes[p]);
      p += def.counts[l];
      t.maxcode[l] = static_cast<int32_t>(codes[p - 1]);
    } else {
      t.maxcode[l] = -1;
    }
  }
  t.maxcode[17] = 0xFFFFF;
  std::memcpy(t.values, def.values, sizeof t.values);
  for (int i = 0; i < def.symbols; ++i) {
    const uint8_t sym = def.values[i];
    if (isDc && sym > 15) return false;
    if (!t.length[sym]) {  // the first code of a symbol listed twice is the one an encoder uses
      t.code[sym] = static_cast<uint16_t>(codes[i]);
      t.length[sym] = sizes[i];
    }
    const int len = sizes[i];
    if (len > kLook) continue;
    const int extra = sym & 15;
    uint16_t entry;
    if (isDc) {
      entry = static_cast<uint16_t>(len | extra << 5);
    } else {
      const int run = sym >> 4;
      const int advance = extra ? run + 1 : run == 15 ? 16 : 0;
      entry = static_cast<uint16_t>((len + extra) | advance << 6);
    }
    const uint32_t first = codes[i] << (kLook - len);
    for (uint32_t k = 0; k < (uint32_t{1} << (kLook - len)); ++k) t.fast[first + k] = entry;
  }
  if (!isDc) {
    // A pair entry: bits of the first symbol (0-4), its advance (5-11),
    // bits of the second (12-16, 0 when it doesn't fit) and its advance
    // (17-23).
    for (uint32_t i = 0; i < (1u << kPairLook); ++i) {
      const uint32_t window = i << (16 - kPairLook);
      unsigned len1, len2;
      const int s1 = DecodeWindow(t.maxcode, t.valoffset, t.values, window, len1);
      if (s1 < 0) continue;
      const unsigned t1 = len1 + (static_cast<unsigned>(s1) & 15);
      if (t1 > kPairLook) continue;
      uint32_t entry = t1 | Advance(static_cast<unsigned>(s1)) << 5;
      const int s2 = DecodeWindow(t.maxcode, t.valoffset, t.values, (window << t1) & 0xFFFF, len2);
      if (s2 >= 0) {
        const unsigned t2 = len2 + (static_cast<unsigned>(s2) & 15);
        if (t1 + t2 <= kPairLook) entry |= t2 << 12 | Advance(static_cast<unsigned>(s2)) << 17;
      }
      t.pair[i] = entry;
    }
  }
  return true;
}

// The bit reader of the parse, meant to live in registers: `buffer` holds
// `avail` unread bits at its top (56 to 63 after a refill), `next` the first
// byte not yet loaded into it.
struct BitReader {
  const uint8_t* base;
  const uint8_t* next;
  uint64_t buffer;
  unsigned avail;

  BitReader(const uint8_t* data, uint64_t pos) : base(data), next(data + (pos >> 3)), buffer(0), avail(0) {
    Refill();
    Skip(static_cast<unsigned>(pos & 7));
  }
  uint64_t Pos() const { return static_cast<uint64_t>(next - base) * 8 - avail; }
  // Bits beyond `avail` in the buffer are those of the bytes at `next`, or
  // zero, so or-ing the next eight bytes in keeps them.
  [[gnu::always_inline]] void Refill() {
    uint64_t w;
    std::memcpy(&w, next, 8);
    buffer |= __builtin_bswap64(w) >> avail;
    next += (63 - avail) >> 3;
    avail |= 56;
  }
  [[gnu::always_inline]] void Skip(unsigned n) {
    buffer <<= n;
    avail -= n;
  }
};

// The next 57 bits or more from bit `pos`, first bit highest.
[[gnu::always_inline]] inline uint64_t Peek(const uint8_t* b, uint64_t pos) {
  uint64_t w;
  std::memcpy(&w, b + (pos >> 3), 8);
  return __builtin_bswap64(w) << (pos & 7);
}

// A code longer than the look-up: its symbol and length, or -1 for none.
[[gnu::noinline]] int SlowDecode(const Table& t, uint64_t w, unsigned& length) {
  for (unsigned l = kLook + 1; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(w >> (64 - l));
    if (code <= t.maxcode[l]) {
      length = l;
      return t.values[(code + t.valoffset[l]) & 0xFF];
    }
  }
  return -1;
}

[[gnu::always_inline]] inline int32_t Extend(uint32_t bits, unsigned size) {
  return bits < (1u << (size - 1)) ? static_cast<int32_t>(bits) - static_cast<int32_t>((1u << size) - 1)
                                   : static_cast<int32_t>(bits);
}

// Parses one block as the library does: its DC difference in `diff`, the
// bit where its DC part ends in `dcEnd`. False for a bit string that is no
// code. A symbol with its extra bits takes at most 31 bits, so one refill
// per symbol is enough.
[[gnu::always_inline]] inline bool SkipBlock(BitReader& r, const Table& dc, const Table& ac, int32_t& diff,
                                             uint64_t& dcEnd) {
  r.Refill();
  unsigned e = dc.fast[r.buffer >> (64 - kLook)];
  unsigned length, size;
  if (e) {
    length = e & 31;
    size = e >> 5;
  } else {
    const int sym = SlowDecode(dc, r.buffer, length);
    if (sym < 0) return false;
    size = static_cast<unsigned>(sym);
  }
  diff = size ? Extend(static_cast<uint32_t>((r.buffer << length) >> (64 - size)), size) : 0;
  r.Skip(length + size);
  dcEnd = r.Pos();
  for (unsigned k = 1; k < 64;) {
    r.Refill();
    const uint32_t p = ac.pair[r.buffer >> (64 - kPairLook)];
    if (p) [[likely]] {
      // The second symbol counts only when the first didn't end the block.
      k += (p >> 5) & 127;
      unsigned n = p & 31;
      if (k < 64) {
        n += (p >> 12) & 31;
        k += p >> 17;
      }
      r.Skip(n);
      continue;
    }
    e = ac.fast[r.buffer >> (64 - kLook)];
    if (e) {
      r.Skip(e & 63);
      const unsigned advance = e >> 6;
      if (!advance) break;
      k += advance;
    } else {
      const int sym = SlowDecode(ac, r.buffer, length);
      if (sym < 0) return false;
      const unsigned extra = static_cast<unsigned>(sym) & 15, run = static_cast<unsigned>(sym) >> 4;
      r.Skip(length + extra);
      if (extra) {
        k += run + 1;
      } else if (run == 15) {
        k += 16;
      } else {
        break;
      }
    }
  }
  return true;
}

// The blocks of one MCU, in order. When the tables of the blocks repeat
// with a period shorter than the MCU (four components with the same tables,
// say), a parse that starts a period or more away from an MCU's start
// parses exactly as the true one; so the parse works in units of one period
// and a state is a bit position at the start of a unit.
struct Layout {
  int blocks = 0;
  int components = 0;
  int period = 0;  // blocks in a unit
  int units = 0;   // units in an MCU
  const Table* dc[kMaxBlocks];
  const Table* ac[kMaxBlocks];
  int component[kMaxBlocks];  // scan component of each block
};

// One unit from `pos`, adding its DC differences to `sums` (one per block
// of the unit).
[[gnu::always_inline]] inline bool SkipUnit(const Layout& m, BitReader& r, uint32_t* sums) {
  for (int i = 0; i < m.period; ++i) {
    int32_t diff;
    uint64_t dcEnd;
    if (!SkipBlock(r, *m.dc[i], *m.ac[i], diff, dcEnd)) return false;
    sums[i] += static_cast<uint32_t>(diff);
  }
  return true;
}

// ---------------------------------------------------------------- the parse

// One thread's parse: its state at each unit boundary. A chain is a run of
// units parsed one after the other; a bit string that is no code ends one
// and the next starts one bit after the unit that failed. Each record holds
// the unit's place in the MCU as this parse counts it (which may differ from
// the truth by whole units) and the DC differences summed per block of the
// MCU in that count, from the start of the chain.
struct Track {
  int stride = 0;  // sums per record: blocks in an MCU
  std::vector<uint32_t> pos;
  std::vector<uint8_t> unit;
  std::vector<uint16_t> dc;  // the library keeps 16 bits of each DC value
  std::vector<size_t> chainStarts;
  // What the second pass adds, kept apart while the track before reads the
  // records above; joined once both passes are done.
  std::unique_ptr<Track> more;
  bool alive = false;          // the last chain was still going where the parse stopped
  size_t syncOwn = SIZE_MAX;   // this record...
  size_t syncNext = SIZE_MAX;  // ...stands where that record of the next track stands

  void Record(uint64_t at, int u, const uint32_t* sums) {
    pos.push_back(static_cast<uint32_t>(at));
    unit.push_back(static_cast<uint8_t>(u));
    for (int i = 0; i < stride; ++i) dc.push_back(static_cast<uint16_t>(sums[i]));
  }
  const uint16_t* Sums(size_t i) const { return &dc[i * static_cast<size_t>(stride)]; }
  void Join() {
    if (!more) return;
    pos.insert(pos.end(), more->pos.begin(), more->pos.end());
    unit.insert(unit.end(), more->unit.begin(), more->unit.end());
    dc.insert(dc.end(), more->dc.begin(), more->dc.end());
    more.reset();
  }
};

struct Parser {
  const Layout* layout;
  const uint8_t* bits;
  uint64_t totalBits;
  const std::atomic<bool>* cancel;
  std::atomic<bool>* stop;
  // Records of all tracks so far, counted per poll, and how many the parse
  // may make: a stream of tiny units would otherwise fill memory.
  std::atomic<uint64_t>* records;
  uint64_t maxRecords;

  // Polled every kPollEvery units.
  bool Stopped() const {
    if (records->fetch_add(kPollEvery, std::memory_order_relaxed) + kPollEvery > maxRecords)
      stop->store(true, std::memory_order_relaxed);
    return (cancel && cancel->load(std::memory_order_relaxed)) || stop->load(std::memory_order_relaxed);
  }

  // From `start` until a unit boundary at or past `limit`, or the end of
  // the data.
  void First(Track& t, uint64_t start, uint64_t limit) const {
    const Layout& m = *layout;
    uint32_t sums[kMaxBlocks] = {};
    BitReader r(bits, start);
    uint64_t pos = start;
    int u = 0;
    t.chainStarts.push_back(0);
    t.Record(pos, u, sums);
    unsigned poll = 0;
    while (pos < limit) {
      if (++poll == kPollEvery) {
        poll = 0;
        if (Stopped()) return;
      }
      if (!SkipUnit(m, r, sums + u * m.period)) {
        // On from just past where the parse failed: each bit is parsed
        // about once, however the stream fails.
        pos = r.Pos() + 1;
        if (pos >= limit) return;
        r = BitReader(bits, pos);
        u = 0;
        std::fill(std::begin(sums), std::end(sums), 0u);
        t.chainStarts.push_back(t.pos.size());
        t.Record(pos, u, sums);
        continue;
      }
      pos = r.Pos();
      if (pos > totalBits) return;  // needs bits past the end
      if (++u == m.units) u = 0;
      t.Record(pos, u, sums);
    }
    t.alive = true;
  }

  // Goes on with the last chain of `t` until it stands where `next` has a
  // record, at most until `limit`, recording into t.more.
  void Second(Track& t, const Track& next, uint64_t limit) const {
    t.more = std::make_unique<Track>();
    Track& add = *t.more;
    add.stride = t.stride;
    const Layout& m = *layout;
    uint32_t sums[kMaxBlocks] = {};
    std::copy_n(t.Sums(t.pos.size() - 1), t.stride, sums);
    uint64_t pos = t.pos.back();
    BitReader r(bits, pos);
    int u = t.unit.back();
    size_t j = static_cast<size_t>(std::lower_bound(next.pos.begin(), next.pos.end(), pos) - next.pos.begin());
    unsigned poll = 0;
    t.alive = false;
    for (;;) {
      while (j < next.pos.size() && next.pos[j] < pos) ++j;
      if (j < next.pos.size() && next.pos[j] == pos) {
        t.syncOwn = t.pos.size() + add.pos.size() - 1;
        t.syncNext = j;
        return;
      }
      if (pos >= limit || j == next.pos.size()) return;
      if (++poll == kPollEvery) {
        poll = 0;
        if (Stopped()) return;
      }
      if (!SkipUnit(m, r, sums + u * m.period)) return;
      pos = r.Pos();
      if (pos > totalBits) return;
      if (++u == m.units) u = 0;
      add.Record(pos, u, sums);
    }
  }
};

// The DC sums of a record per scan component, for a track whose count of
// units runs `rotation` units ahead of the truth.
void ComponentSums(const Layout& m, const uint16_t* sums, int rotation, uint32_t* out) {
  std::fill(out, out + kMaxComponents, 0u);
  for (int u = 0; u < m.units; ++u) {
    const int trueUnit = (u - rotation + m.units) % m.units;
    for (int i = 0; i < m.period; ++i) out[m.component[trueUnit * m.period + i]] += sums[u * m.period + i];
  }
}

// Where each MCU row starts in the true parse and the DC predictions there,
// rows 0 to `rows` (the end of the last row). False when the true parse
// breaks, or leaves a track without meeting the next.
bool Walk(const Layout& m, const std::vector<Track>& tracks, uint64_t perRow, uint64_t rows,
          std::vector<uint64_t>& rowPos, std::vector<uint32_t>& rowDc) {
  rowPos.assign(rows + 1, 0);
  rowDc.assign((rows + 1) * kMaxComponents, 0);
  size_t t = 0;
  size_t base = 0;                       // the record of track t where the true parse joined it...
  uint64_t uBase = 0;                    // ...which starts this unit
  int rotation = 0;                      // how far ahead of the truth the track counts units
  uint32_t offset[kMaxComponents] = {};  // true prediction = offset + the record's sums
  uint32_t sums[kMaxComponents];
  for (uint64_t r = 0; r <= rows; ++r) {
    const uint64_t target = r * perRow * static_cast<uint64_t>(m.units);
    for (;;) {
      const Track& track = tracks[t];
      const auto after = std::upper_bound(track.chainStarts.begin(), track.chainStarts.end(), base);
      const size_t chainEnd = after == track.chainStarts.end() ? track.pos.size() : *after;
      const bool synced = track.syncOwn != SIZE_MAX && track.syncOwn >= base && track.syncOwn < chainEnd;
      const size_t last = synced ? track.syncOwn : chainEnd - 1;
      const uint64_t index = base + (target - uBase);
      if (index <= last) {
        if ((track.unit[index] - rotation + m.units) % m.units != 0) return false;  // can't be
        rowPos[r] = track.pos[index];
        ComponentSums(m, track.Sums(index), rotation, sums);
        for (int c = 0; c < kMaxComponents; ++c) rowDc[r * kMaxComponents + c] = offset[c] + sums[c];
        break;
      }
      if (!synced || t + 1 == tracks.size()) return false;
      // On into the next track where the two stand at the same bit.
      const Track& next = tracks[t + 1];
      const int phase = (track.unit[track.syncOwn] - rotation + m.units) % m.units;
      uint32_t here[kMaxComponents];
      ComponentSums(m, track.Sums(track.syncOwn), rotation, here);
      rotation = (next.unit[track.syncNext] - phase + m.units) % m.units;
      ComponentSums(m, next.Sums(track.syncNext), rotation, sums);
      for (int c = 0; c < kMaxComponents; ++c) offset[c] = offset[c] + here[c] - sums[c];
      uBase += track.syncOwn - base;
      base = track.syncNext;
      ++t;
    }
  }
  return true;
}

unsigned Category(int32_t v) {
  const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  return a ? 32 - static_cast<unsigned>(__builtin_clz(a)) : 0;
}

// The extra bits that follow a DC category code.
uint32_t ExtraBits(int32_t v, unsigned category) {
  return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << category) - 1);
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
std::optional<std::vector<int32_t>> Differences(const Table& t, int32_t target, uint64_t count) {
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
      const auto word = static_cast<uint32_t>(Peek(bits, from) >> 32);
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
    if (n) Put(static_cast<uint32_t>(Peek(bits, from) >> (64 - n)), static_cast<unsigned>(n));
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
  if (maxStripes < 2 || g.restartInterval != 0) return std::nullopt;
  const std::optional<Frame> frame = ReadFrame(data, size);
  if (!frame || frame->restartInterval != 0 || frame->width != g.width || frame->height != g.height || g.width <= 0 ||
      g.height <= 0)
    return std::nullopt;
  int maxH = 1, maxV = 1;
  for (const Component& c : frame->components) {
    maxH = std::max(maxH, c.h);
    maxV = std::max(maxV, c.v);
  }
  if (maxH != g.maxHSamp || maxV != g.maxVSamp) return std::nullopt;

  // Tables and the MCU's blocks.
  Table dcTables[4], acTables[4];
  bool dcBuilt[4] = {}, acBuilt[4] = {};
  Layout layout;
  layout.components = static_cast<int>(frame->scan.size());
  std::vector<uint64_t> blocksOf(frame->scan.size());
  for (size_t s = 0; s < frame->scan.size(); ++s) {
    const ScanComponent& sc = frame->scan[s];
    const Component& c = frame->components[static_cast<size_t>(sc.frameIndex)];
    if (!dcBuilt[sc.dcTable] && !(dcBuilt[sc.dcTable] = BuildTable(frame->dc[sc.dcTable], true, dcTables[sc.dcTable])))
      return std::nullopt;
    if (!acBuilt[sc.acTable] && !(acBuilt[sc.acTable] = BuildTable(frame->ac[sc.acTable], false, acTables[sc.acTable])))
      return std::nullopt;
    blocksOf[s] = static_cast<uint64_t>(c.h * c.v);
    for (int k = 0; k < c.h * c.v; ++k) {
      if (layout.blocks == kMaxBlocks) return std::nullopt;
      layout.dc[layout.blocks] = &dcTables[sc.dcTable];
      layout.ac[layout.blocks] = &acTables[sc.acTable];
      layout.component[layout.blocks] = static_cast<int>(s);
      ++layout.blocks;
    }
  }
  for (layout.period = 1; layout.period < layout.blocks; ++layout.period) {
    if (layout.blocks % layout.period) continue;
    bool repeats = true;
    for (int b = 0; b + layout.period < layout.blocks; ++b)
      repeats = repeats && layout.dc[b] == layout.dc[b + layout.period] && layout.ac[b] == layout.ac[b + layout.period];
    if (repeats) break;
  }
  layout.units = layout.blocks / layout.period;

  Plan plan;
  plan.data_ = data;
  plan.headerEnd_ = frame->sosEnd;
  plan.heightAt_ = frame->heightAt;
  const std::optional<uint64_t> totalBits =
      Unstuff(data, size, frame->sosEnd, static_cast<size_t>(maxStripes), plan.bits_);
  if (!totalBits || *totalBits >= (uint64_t{1} << 32) - 8 * kPadding) return std::nullopt;  // bits fit 32 bits

  const int mcuWidth = 8 * maxH, mcuHeight = 8 * maxV;
  const uint64_t perRow = (static_cast<uint64_t>(g.width) + mcuWidth - 1) / mcuWidth;
  const uint64_t mcuRows = (static_cast<uint64_t>(g.height) + mcuHeight - 1) / mcuHeight;
  const uint64_t stripeCount = std::min<uint64_t>(mcuRows, kStripesPerThread * static_cast<uint64_t>(maxStripes));
  if (stripeCount < 2) return std::nullopt;

  // The parse, in chunks side by side, then each chunk's parse on into the
  // next until it meets that one's.
  const size_t chunks = static_cast<size_t>(
      std::min<uint64_t>(kChunksPerThread * static_cast<uint64_t>(maxStripes), std::max<uint64_t>(1, *totalBits / kMinChunkBits)));
  if (chunks < 2) return std::nullopt;
  auto chunkStart = [&](size_t k) { return k >= chunks ? *totalBits : *totalBits * k / chunks; };
  std::vector<Track> tracks(chunks);
  std::atomic<bool> stop{false};
  // The true parse makes one record a unit; the others about as many again
  // before they meet it.
  const uint64_t recordBytes = 4 + 1 + 2 * static_cast<uint64_t>(layout.blocks);
  const uint64_t maxRecords =
      std::min(2 * perRow * mcuRows * static_cast<uint64_t>(layout.units) + 2 * kPollEvery * chunks + 65536,
               kMaxRecordBytes / recordBytes);
  std::atomic<uint64_t> records{0};
  const Parser parser{&layout, plan.bits_.get(), *totalBits, cancel, &stop, &records, maxRecords};
  auto guarded = [&](const std::function<void(size_t)>& work) {
    RunSideBySide(chunks, static_cast<size_t>(maxStripes), [&](size_t k) {
      try {
        work(k);
      } catch (...) {  // out of memory for the records: no plan
        stop.store(true);
      }
    });
  };
  guarded([&](size_t k) {
    Track& t = tracks[k];
    t.stride = layout.blocks;
    // Room for a share of the picture's units, as far as the bits and the
    // budget allow (a unit takes two bits a block at least).
    const uint64_t share = perRow * mcuRows * static_cast<uint64_t>(layout.units) / chunks;
    const auto room = static_cast<size_t>(
        std::min({share + share / 4 + 16, maxRecords / chunks + 16, (chunkStart(k + 1) - chunkStart(k)) / 2 + 16}));
    t.pos.reserve(room);
    t.unit.reserve(room);
    t.dc.reserve(room * static_cast<size_t>(layout.blocks));
    parser.First(t, chunkStart(k), chunkStart(k + 1));
  });
  if (stop.load() || (cancel && cancel->load())) return std::nullopt;
  guarded([&](size_t k) {
    if (k + 1 < chunks && tracks[k].alive)
      parser.Second(tracks[k], tracks[k + 1], std::min(chunkStart(k + 2), chunkStart(k + 1) + kMaxOvershootBits));
  });
  if (stop.load() || (cancel && cancel->load())) return std::nullopt;
  for (Track& t : tracks) t.Join();

  std::vector<uint64_t> rowPos;
  std::vector<uint32_t> rowDc;
  if (!Walk(layout, tracks, perRow, mcuRows, rowPos, rowDc)) return std::nullopt;
  tracks.clear();

  // The stripes: rows cut evenly, one MCU row of context on either side.
  auto pixelRow = [&](uint64_t mcuRow) {
    return static_cast<int>(std::min<uint64_t>(mcuRow * mcuHeight, static_cast<uint64_t>(g.height)));
  };
  const uint8_t* bits = plan.bits_.get();
  for (uint64_t i = 0; i < stripeCount; ++i) {
    const uint64_t keepFirst = i * mcuRows / stripeCount;
    const uint64_t keepEnd = (i + 1) * mcuRows / stripeCount;
    const uint64_t first = keepFirst > 0 ? keepFirst - 1 : 0;
    const uint64_t end = std::min(mcuRows, keepEnd + 1);
    StripeRecipe r;
    r.recipe.firstBit = rowPos[first];
    r.recipe.endBit = rowPos[end];
    const uint32_t* predictions = &rowDc[first * kMaxComponents];
    auto put = [&](uint32_t code, unsigned length) { r.segments.push_back({false, code, length}); };
    auto copy = [&](uint64_t from, uint64_t to) {
      if (to > from) r.segments.push_back({true, from, to - from});
    };
    bool direct = true;
    if (first > 0) {
      // The first MCU again, with where each block's DC part ends.
      uint64_t starts[kMaxBlocks + 1], dcEnds[kMaxBlocks];
      int32_t diffs[kMaxBlocks];
      BitReader reader(bits, rowPos[first]);
      for (int b = 0; b < layout.blocks; ++b) {
        starts[b] = reader.Pos();
        if (!SkipBlock(reader, *layout.dc[b], *layout.ac[b], diffs[b], dcEnds[b])) return std::nullopt;
      }
      starts[layout.blocks] = reader.Pos();
      // The first block of each component carries its whole DC value.
      int32_t values[kMaxComponents];
      int firstBlock[kMaxComponents];
      std::fill(std::begin(firstBlock), std::end(firstBlock), -1);
      for (int b = 0; b < layout.blocks; ++b) {
        const int c = layout.component[b];
        if (firstBlock[c] >= 0) continue;
        firstBlock[c] = b;
        // The library keeps 16 bits of each DC value.
        values[c] = static_cast<int16_t>(static_cast<uint16_t>(predictions[c] + static_cast<uint32_t>(diffs[b])));
        const unsigned category = Category(values[c]);
        if (category > 15 || !layout.dc[b]->length[category]) direct = false;
      }
      if (direct) {
        for (int b = 0; b < layout.blocks; ++b) {
          const int c = layout.component[b];
          if (firstBlock[c] != b) {
            copy(starts[b], starts[b + 1]);
            continue;
          }
          const unsigned category = Category(values[c]);
          put(layout.dc[b]->code[category], layout.dc[b]->length[category]);
          put(ExtraBits(values[c], category), category);
          copy(dcEnds[b], starts[b + 1]);
        }
        copy(starts[layout.blocks], rowPos[end]);
      } else {
        // A made-up MCU row in front whose blocks bring each prediction to
        // its value (to 16 bits), each with nothing but an end of block.
        std::vector<int32_t> made[kMaxComponents];
        for (int s = 0; s < layout.components; ++s) {
          const int b = firstBlock[s];
          const auto target = static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(predictions[s])));
          auto d = Differences(*layout.dc[b], target, blocksOf[static_cast<size_t>(s)] * perRow);
          if (!d) return std::nullopt;
          made[s] = std::move(*d);
        }
        size_t next[kMaxComponents] = {};
        for (uint64_t x = 0; x < perRow; ++x) {
          for (int b = 0; b < layout.blocks; ++b) {
            const int c = layout.component[b];
            const int32_t d = made[c][next[c]++];
            const unsigned category = Category(d);
            put(layout.dc[b]->code[category], layout.dc[b]->length[category]);
            put(ExtraBits(d, category), category);
            const Table& ac = *layout.ac[b];
            int eob = -1;  // the shortest code that ends a block
            for (int run = 0; run < 15; ++run)
              if (ac.length[run << 4] && (eob < 0 || ac.length[run << 4] < ac.length[eob])) eob = run << 4;
            if (eob < 0) return std::nullopt;
            put(ac.code[eob], ac.length[eob]);
          }
        }
        copy(rowPos[first], rowPos[end]);
        r.recipe.madeUpRow = true;
      }
    } else {
      copy(rowPos[first], rowPos[end]);
    }
    const int imageFirst = pixelRow(first) - (r.recipe.madeUpRow ? mcuHeight : 0);
    plan.stripes_.push_back(Stripe{imageFirst, pixelRow(end), pixelRow(keepFirst), pixelRow(keepEnd), 0, 0});
    plan.recipes_.push_back(std::move(r));
  }
  plan.bodies_.resize(plan.stripes_.size());
  return plan;
}

std::vector<uint8_t> Plan::Header(size_t i) const {
  const Stripe& s = stripes_[i];
  return jpegstripes::HeadersWithHeight(data_, headerEnd_, heightAt_, s.imageEndRow - s.imageFirstRow);
}

std::vector<Plan::Piece> Plan::Pieces(size_t i, const std::vector<uint8_t>& header) const {
  const StripeRecipe& r = recipes_[i];
  uint64_t bits = 0;
  for (const Segment& seg : r.segments) bits += seg.count;
  // Room for every byte stuffed; only what is written is ever touched.
  Body& body = bodies_[i];
  body.bytes.reset(new uint8_t[static_cast<size_t>(bits / 8) * 2 + 16]);
  Builder b{body.bytes.get()};
  for (const Segment& seg : r.segments) {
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
