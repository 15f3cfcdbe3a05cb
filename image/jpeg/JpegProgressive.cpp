#include "image/jpeg/JpegProgressive.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ThreadPool.h"
#include "image/jpeg/JpegHuffman.h"

namespace mivrel::jpegprog {

namespace {

// Zero bytes behind the data: more than one MCU can read (10 blocks of 63
// codes with their extra bits and as many correction bits), so the decode
// checks the end once an MCU only.
constexpr size_t kPadding = 8192;

// For each byte i of a mask by natural position (positions 8i to 8i + 7),
// the same bits by zigzag index.
struct ZigzagOfNatural {
  uint64_t bits[8][256] = {};
  constexpr ZigzagOfNatural() {
    int zigzag[kBlockSize] = {};
    for (int k = 0; k < kBlockSize; ++k) zigzag[kNatural[k]] = k;
    for (int i = 0; i < 8; ++i)
      for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
          if (b >> j & 1) bits[i][b] |= uint64_t{1} << zigzag[8 * i + j];
  }
};
constexpr ZigzagOfNatural kZigzagOf;

}  // namespace

uint64_t AcNonZero(const int16_t* block) {
  uint64_t natural = 0;  // bit p: the coefficient at natural position p
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Bit j for each zero of the 8 coefficients at `lo` and bit 8 + j for
  // those at `hi`.
  auto zeros16 = [&](const int16_t* lo, const int16_t* hi) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), zero);
    return static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
  };
  // Positions 1 to 8, then 8 to 15: the first coefficient is not read.
  const uint64_t low = zeros16(block + 1, block + 8);
  natural = ~(((low & 0x7F) << 1) | (low & 0xFF00) | 1) & 0xFFFF;
  for (int p = 16; p < kBlockSize; p += 16) natural |= (~zeros16(block + p, block + p + 8) & 0xFFFF) << p;
#else
  for (int p = 1; p < kBlockSize; ++p) natural |= uint64_t{block[p] != 0} << p;
#endif
  uint64_t zigzag = 0;
  for (int i = 0; i < 8; ++i) zigzag |= kZigzagOf.bits[i][(natural >> (8 * i)) & 0xFF];
  return zigzag;
}

namespace {

// ------------------------------------------------------------------ Huffman

using jpeg::kLook;

// A decoding table with the library's rules (the same tables are refused,
// every bit string decodes to the same symbol), and a look-up of the
// symbols whose codes take up to kLook bits.
struct Huffman {
  jpeg::HuffmanTable canonical;
  uint16_t fast[1 << kLook] = {};  // code length << 8 | symbol; 0 for a longer code
};

bool BuildHuffman(const HuffmanDefinition& def, bool isDc, Huffman& t) {
  if (!jpeg::BuildHuffmanTable(def, isDc, t.canonical)) return false;
  for (uint32_t w = 0; w < (1u << kLook); ++w) {
    unsigned length = 0;
    const int sym = jpeg::DecodeSymbol(t.canonical, uint64_t{w} << (64 - kLook), 1, length);
    t.fast[w] = sym >= 0 && length <= kLook ? static_cast<uint16_t>(length << 8 | static_cast<unsigned>(sym)) : 0;
  }
  return true;
}

using jpeg::BitReader;
using jpeg::Extend;

// The next symbol, with at least 16 bits in the buffer; -1 for a bit string
// that is no code (the library warns and decodes on with a made-up zero).
[[gnu::always_inline]] inline int Decode(const Huffman& t, BitReader& r) {
  const unsigned e = t.fast[r.buffer >> (64 - kLook)];
  if (e) [[likely]] {
    r.Skip(e >> 8);
    return static_cast<int>(e & 0xFF);
  }
  unsigned length;
  const int sym = jpeg::DecodeLongSymbol(t.canonical, r.buffer, length);
  if (sym >= 0) r.Skip(length);
  return sym;
}

// Bits k and above, up to 63.
constexpr uint64_t From(unsigned k) { return k < 64 ? ~uint64_t{0} << k : 0; }

// ------------------------------------------------------------ scan kinds

// One block of an MCU: where it is and which of the scan's components.
struct BlockRef {
  int16_t* coef;
  int component;
};

struct DcFirst {
  const Huffman* table[kMaxComponents];
  int al;
  int32_t last[kMaxComponents];
  void Reset() { std::memset(last, 0, sizeof last); }
  [[gnu::always_inline]] bool Block(BitReader& r, const BlockRef& b) {
    r.Refill();
    const int s = Decode(*table[b.component], r);
    if (s < 0) return false;
    const int32_t diff = s ? Extend(r.Take(static_cast<unsigned>(s)), static_cast<unsigned>(s)) : 0;
    const int64_t value = int64_t{last[b.component]} + diff;
    if (value > INT_MAX || value < INT_MIN) return false;  // the library fails
    last[b.component] = static_cast<int32_t>(value);
    b.coef[0] = static_cast<int16_t>(static_cast<uint32_t>(value) << al);
    return true;
  }
};

struct DcRefine {
  int p1;
  void Reset() {}
  [[gnu::always_inline]] bool Block(BitReader& r, const BlockRef& b) {
    if (r.avail == 0) r.Refill();
    if (r.Take(1)) b.coef[0] = static_cast<int16_t>(b.coef[0] | p1);
    return true;
  }
};

struct AcFirst {
  const Huffman* table;
  unsigned ss, se;
  int al;
  unsigned eobrun;
  void Reset() { eobrun = 0; }
  [[gnu::always_inline]] bool Block(BitReader& r, const BlockRef& b) {
    if (eobrun) {
      --eobrun;
      return true;
    }
    for (unsigned k = ss; k <= se; ++k) {
      r.Refill();
      const int sym = Decode(*table, r);
      if (sym < 0) return false;
      const unsigned run = static_cast<unsigned>(sym) >> 4, s = static_cast<unsigned>(sym) & 15;
      if (s) {
        k += run;
        if (k > se) return false;  // the library writes past the band
        const int32_t v = Extend(r.Take(s), s);
        b.coef[kNatural[k]] = static_cast<int16_t>(static_cast<uint32_t>(v) << al);
      } else if (run == 15) {
        k += 15;
      } else {
        eobrun = (1u << run) - 1;
        if (run) eobrun += r.Take(run);
        break;
      }
    }
    return true;
  }
};

struct AcRefine {
  const Huffman* table;
  unsigned ss, se;
  int p1, m1;
  uint64_t band;
  unsigned eobrun;
  void Reset() { eobrun = 0; }

  // A correction bit for each nonzero coefficient in `nz`, in zigzag order.
  [[gnu::always_inline]] void Correct(BitReader& r, int16_t* coef, uint64_t nz) const {
    while (nz) {
      r.Refill();
      unsigned n = static_cast<unsigned>(__builtin_popcountll(nz));
      if (n > 32) n = 32;
      const uint32_t w = r.Take(n);
      // Without branches: the bits are as good as random.
      for (unsigned i = n; i-- > 0;) {
        const unsigned z = static_cast<unsigned>(__builtin_ctzll(nz));
        nz &= nz - 1;
        int16_t& c = coef[kNatural[z]];
        const int grow = -static_cast<int>(((w >> i) & 1) & ((c & p1) == 0));
        c = static_cast<int16_t>(c + ((c >= 0 ? p1 : m1) & grow));
      }
    }
  }

  [[gnu::always_inline]] bool Block(BitReader& r, const BlockRef& b) {
    uint64_t mask = AcNonZero(b.coef);
    unsigned k = ss;
    if (!eobrun) {
      while (k <= se) {
        r.Refill();
        const int sym = Decode(*table, r);
        if (sym < 0) return false;
        const unsigned run = static_cast<unsigned>(sym) >> 4;
        const unsigned s = static_cast<unsigned>(sym) & 15;
        int value = 0;
        if (s) {
          if (s != 1) return false;  // the library warns
          value = r.Take(1) ? p1 : m1;
        } else if (run != 15) {
          eobrun = 1u << run;
          if (run) eobrun += r.Take(run);
          break;
        }
        // Past `run` zero coefficients to the next one, the nonzero ones on
        // the way taking a correction bit each.
        uint64_t zeros = ~mask & band & From(k);
        for (unsigned skip = run; skip && zeros; --skip) zeros &= zeros - 1;
        const unsigned target = zeros ? static_cast<unsigned>(__builtin_ctzll(zeros)) : se + 1;
        Correct(r, b.coef, mask & band & From(k) & ~From(target));
        if (target > se) {
          if (s) return false;  // the library writes past the band
          k = se + 1;
          break;
        }
        if (s) {
          b.coef[kNatural[target]] = static_cast<int16_t>(value);
          mask |= uint64_t{1} << target;
        }
        k = target + 1;
      }
    }
    if (eobrun) {
      Correct(r, b.coef, mask & band & From(k));
      --eobrun;
    }
    return true;
  }
};

// ------------------------------------------------------------ the walk

// A scan's entropy-coded data without its stuffing, as one run of bytes in
// which each interval starts on a byte of its own, zeros after the last:
// held a window at a time, so that a scan in flight holds a few pages of
// it rather than a copy of the file's.
class Stream {
 public:
  Stream(const uint8_t* d, const Scan& scan) : d_(d), scan_(scan), window_(new uint8_t[kScanWindowBytes]) {
    uint64_t n = 0;
    for (const auto& [b, e] : scan.intervals) {
      start_.push_back(n * 8);
      n += e - b;
      // The interval holds 0xFF only as 0xFF 0x00.
      for (const uint8_t* p = d + b; (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, d + e - p))); p += 2) --n;
      end_.push_back(n * 8);
    }
  }
  uint64_t End(size_t i) const { return end_[i]; }
  // Bits of the run `r` has read.
  uint64_t Pos(const BitReader& r) const { return uint64_t{at_} * 8 + r.Pos(); }

  // A reader at the start of interval i; the intervals are started in order.
  BitReader Start(size_t i) {
    const size_t byte = static_cast<size_t>(start_[i] / 8);
    if (i == 0 || byte >= at_ + filled_) {
      at_ = byte;
      filled_ = 0;
      interval_ = i;
      raw_ = scan_.intervals[i].first;
      Fill();
    }
    BitReader r(window_.get(), (byte - at_) * 8);
    if (r.next > limit_ && !exhausted_) Slide(r);
    return r;
  }
  // True when `r` may read one more MCU: the window moves on near its end;
  // false once the reader is past the data's end.
  [[gnu::always_inline]] bool Room(BitReader& r) { return r.next <= limit_ || Slide(r); }

 private:
  static constexpr size_t kWindow = kScanWindowBytes - kPadding;

  bool Slide(BitReader& r) {
    if (exhausted_) return false;
    // The bytes before the reader's are in its buffer, but for the few an
    // interval's start may lie in.
    const size_t shift = static_cast<size_t>(r.next - window_.get()) - 8;
    std::memmove(window_.get(), window_.get() + shift, filled_ - shift);
    filled_ -= shift;
    at_ += shift;
    r.next -= shift;
    Fill();
    return r.next <= limit_;
  }

  void Fill() {
    uint8_t* o = window_.get();
    const size_t n = scan_.intervals.size();
    while (filled_ < kWindow && interval_ < n) {
      const size_t e = scan_.intervals[interval_].second;
      if (raw_ >= e) {
        if (++interval_ < n) raw_ = scan_.intervals[interval_].first;
        continue;
      }
      const size_t span = std::min(e - raw_, kWindow - filled_);
      const void* hit = std::memchr(d_ + raw_, 0xFF, span);
      const size_t ff = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d_) : raw_ + span;
      std::memcpy(o + filled_, d_ + raw_, ff - raw_);
      filled_ += ff - raw_;
      raw_ = ff;
      if (hit) {
        o[filled_++] = 0xFF;
        raw_ += 2;
      }
    }
    exhausted_ = interval_ >= n;
    if (exhausted_) std::memset(o + filled_, 0, kPadding);
    // The reader loads up to 8 bytes ahead of its position, and an MCU
    // reads less than the padding: past the data's end the zeros are read,
    // checked exactly at each interval's end.
    limit_ = exhausted_ ? o + filled_ + 16 : o + filled_ - kPadding;
  }

  const uint8_t* d_;
  const Scan& scan_;
  std::vector<uint64_t> start_, end_;  // bits of the run, each interval
  std::unique_ptr<uint8_t[]> window_;
  size_t at_ = 0;      // byte of the run at the window's first
  size_t filled_ = 0;  // bytes of the window that hold the run
  size_t interval_ = 0, raw_ = 0;  // where the filling goes on
  bool exhausted_ = false;
  const uint8_t* limit_ = nullptr;
};

// How a scan keeps pace with the others. A raised flag stops it at its next
// row. It decodes a row of blocks only once every earlier scan writing
// what it reads is past that row, and publishes each row it has done for
// the later ones.
struct Pace {
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<int>* done[kMaxComponents] = {};             // per component of the scan
  std::vector<const std::atomic<int>*> after[kMaxComponents];  // the earlier scans' done rows

  bool Raised() const {
    return (stop && stop->load(std::memory_order_relaxed)) || (cancel && cancel->load(std::memory_order_relaxed));
  }
  void Await(int i, int rows) const {
    for (const std::atomic<int>* p : after[i])
      for (int v; (v = p->load(std::memory_order_acquire)) < rows;) p->wait(v, std::memory_order_acquire);
  }
  void Publish(int i, int rows) const {
    if (!done[i]) return;
    done[i]->store(rows, std::memory_order_release);
    done[i]->notify_all();
  }
};

// Runs `kind` over every MCU of the scan in the library's order, minding
// the restart intervals: each starts on a fresh byte with a fresh state and
// must end within its own bits.
template <class Kind>
bool Walk(const Frame& f, const Scan& scan, Stream& s, Coefficients& c, const Pace& pace, Kind kind) {
  size_t interval = 0;
  const size_t every = scan.restartInterval ? scan.restartInterval : SIZE_MAX;
  size_t left = every;
  BitReader r = s.Start(0);
  kind.Reset();
  auto next = [&]() {
    if (left-- != 0) return true;
    if (s.Pos(r) > s.End(interval)) return false;
    ++interval;
    r = s.Start(interval);
    kind.Reset();
    left = every - 1;
    return true;
  };
  if (scan.count == 1) {
    const int ci = scan.comp[0];
    const FrameComponent& fc = f.comp[ci];
    for (int row = 0; row < fc.heightInBlocks; ++row) {
      if (pace.Raised()) return false;
      pace.Await(0, row + 1);
      BlockRef b{c.Block(ci, row, 0), 0};
      for (int col = 0; col < fc.widthInBlocks; ++col, b.coef += kBlockSize) {
        if (!next() || !kind.Block(r, b) || !s.Room(r)) return false;
      }
      pace.Publish(0, row + 1);
    }
  } else {
    for (int my = 0; my < f.mcusHigh; ++my) {
      if (pace.Raised()) return false;
      for (int i = 0; i < scan.count; ++i) pace.Await(i, (my + 1) * f.comp[scan.comp[i]].v);
      for (int mx = 0; mx < f.mcusWide; ++mx) {
        if (!next()) return false;
        for (int i = 0; i < scan.count; ++i) {
          const FrameComponent& fc = f.comp[scan.comp[i]];
          for (int y = 0; y < fc.v; ++y)
            for (int x = 0; x < fc.h; ++x) {
              const int row = my * fc.v + y, col = mx * fc.h + x;
              const BlockRef b{c.Block(scan.comp[i], row, col), i};
              if (!kind.Block(r, b)) return false;
            }
        }
        if (!s.Room(r)) return false;
      }
      for (int i = 0; i < scan.count; ++i) pace.Publish(i, (my + 1) * f.comp[scan.comp[i]].v);
    }
  }
  return s.Pos(r) <= s.End(interval);
}

}  // namespace

// ------------------------------------------------------------ coefficients

size_t CoefficientBytes(const Frame& frame) {
  size_t bytes = 0;
  for (int i = 0; i < frame.components; ++i)
    bytes += static_cast<size_t>(frame.comp[i].blocksWide) * static_cast<size_t>(frame.comp[i].blocksHigh) *
             (kBlockSize * sizeof(int16_t));
  return bytes;
}

Coefficients::Coefficients(const Frame& frame) : bytes_(CoefficientBytes(frame)) {
  // Fresh pages from the system are zero; huge ones cut the cost of first
  // touching them (a fault every 4 KB costs more than the decode of it).
  memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory_ == MAP_FAILED) {
    memory_ = nullptr;
    throw std::bad_alloc();
  }
  madvise(memory_, bytes_, MADV_HUGEPAGE);
  auto* at = static_cast<uint8_t*>(memory_);
  for (int i = 0; i < frame.components; ++i) {
    const size_t blocks = static_cast<size_t>(frame.comp[i].blocksWide) * frame.comp[i].blocksHigh;
    stride_[i] = static_cast<size_t>(frame.comp[i].blocksWide);
    blocks_[i] = reinterpret_cast<int16_t*>(at);
    at += blocks * kBlockSize * sizeof(int16_t);
  }
}

void Coefficients::Release(int component, int first, int end, int runFirst, int runEnd) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t base = reinterpret_cast<uintptr_t>(blocks_[component]);
  const uintptr_t row = stride_[component] * kBlockSize * sizeof(int16_t);
  auto at = [&](int r) { return base + static_cast<uintptr_t>(r) * row; };
  uintptr_t from = std::max(at(runFirst), at(first) & ~(page - 1));
  uintptr_t to = std::min(at(runEnd), (at(end) + page - 1) & ~(page - 1));
  from = (from + page - 1) & ~(page - 1);
  to &= ~(page - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

Coefficients::~Coefficients() {
  if (memory_) munmap(memory_, bytes_);
}

Coefficients::Coefficients(Coefficients&& o) noexcept { *this = std::move(o); }

Coefficients& Coefficients::operator=(Coefficients&& o) noexcept {
  if (this == &o) return *this;
  if (memory_) munmap(memory_, bytes_);
  std::memcpy(blocks_, o.blocks_, sizeof blocks_);
  std::memcpy(stride_, o.stride_, sizeof stride_);
  memory_ = o.memory_;
  bytes_ = o.bytes_;
  o.memory_ = nullptr;
  o.bytes_ = 0;
  return *this;
}

// ------------------------------------------------------------ scans

namespace {

bool DecodePaced(const uint8_t* data, const Script& script, size_t index, Coefficients& c, const Pace& flags) {
  const Scan& scan = script.scans[index];
  const Frame& f = script.frame;
  Stream s(data, scan);
  if (scan.IsDc() && scan.IsRefinement()) return Walk(f, scan, s, c, flags, DcRefine{1 << scan.al});
  if (scan.IsDc()) {
    Huffman tables[kMaxComponents];
    DcFirst kind{};
    kind.al = scan.al;
    for (int i = 0; i < scan.count; ++i) {
      if (!BuildHuffman(script.tables[static_cast<size_t>(scan.dcTable[i])], true, tables[i])) return false;
      kind.table[i] = &tables[i];
    }
    return Walk(f, scan, s, c, flags, kind);
  }
  Huffman table;
  if (!BuildHuffman(script.tables[static_cast<size_t>(scan.acTable[0])], false, table)) return false;
  const auto ss = static_cast<unsigned>(scan.ss), se = static_cast<unsigned>(scan.se);
  if (!scan.IsRefinement()) return Walk(f, scan, s, c, flags, AcFirst{&table, ss, se, scan.al, 0});
  const uint64_t band = From(ss) & ~From(se + 1);
  const int p1 = 1 << scan.al;
  return Walk(f, scan, s, c, flags, AcRefine{&table, ss, se, p1, -p1, band, 0});
}

}  // namespace

bool DecodeScan(const uint8_t* data, const Script& script, size_t index, Coefficients& c,
                const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
  Pace pace;
  pace.stop = stop;
  pace.cancel = cancel;
  return DecodePaced(data, script, index, c, pace);
}

std::vector<std::vector<size_t>> Dependencies(const Script& script, size_t index) {
  const Scan& scan = script.scans[index];
  std::vector<std::vector<size_t>> out(static_cast<size_t>(scan.count));
  for (size_t k = 0; k < index; ++k) {
    const Scan& earlier = script.scans[k];
    if (earlier.IsDc() != scan.IsDc()) continue;
    for (int i = 0; i < scan.count; ++i)
      for (int e = 0; e < earlier.count; ++e)
        if (earlier.comp[e] == scan.comp[i]) out[static_cast<size_t>(i)].push_back(k);
  }
  return out;
}

std::optional<Coefficients> DecodeAll(const uint8_t* data, size_t size, unsigned threads,
                                      const std::atomic<bool>* cancel) {
  const std::optional<Script> script = ReadScript(data, size);
  if (!script) return std::nullopt;
  return DecodeScans(data, *script, threads, cancel);
}

ScanProgress::ScanProgress(const Script& script, const std::atomic<int>* done, const std::atomic<bool>* failed,
                           const std::atomic<bool>* cancel)
    : failed_(failed), cancel_(cancel) {
  for (size_t k = 0; k < script.scans.size(); ++k)
    for (int e = 0; e < script.scans[k].count; ++e)
      touching_[script.scans[k].comp[e]].push_back(&done[k * kMaxComponents + static_cast<size_t>(e)]);
}

bool ScanProgress::Await(int component, int rows) const {
  auto stopped = [&] {
    return failed_->load(std::memory_order_relaxed) || (cancel_ && cancel_->load(std::memory_order_relaxed));
  };
  // A scan that stops publishes all its rows done, so the waits end.
  for (const std::atomic<int>* p : touching_[component])
    for (int v; (v = p->load(std::memory_order_acquire)) < rows;) {
      if (stopped()) return false;
      p->wait(v, std::memory_order_acquire);
    }
  return !stopped();
}

std::optional<Coefficients> DecodeScans(const uint8_t* data, const Script& script, unsigned threads,
                                        const std::atomic<bool>* cancel) {
  Coefficients c(script.frame);
  if (!DecodeScans(data, script, c, threads, cancel, {})) return std::nullopt;
  return c;
}

bool DecodeScans(const uint8_t* data, const Script& script, Coefficients& c, unsigned threads,
                 const std::atomic<bool>* cancel, const ScanFollowers& followers) {
  const size_t n = script.scans.size();
  // Rows each scan has done, per component of the scan.
  std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[n * kMaxComponents]);
  for (size_t i = 0; i < n * kMaxComponents; ++i) done[i].store(0, std::memory_order_relaxed);
  // A scan that fails stops the others: the file is the library's.
  std::atomic<bool> failed{false};
  const ScanProgress progress(script, done.get(), &failed, cancel);
  // Tasks are taken up in order, the scans first, so the earlier scans a
  // scan waits for, and the scans a follower waits for, are always running
  // or done.
  ParallelFor(n + followers.tasks, threads, [&](size_t index) {
    if (index >= n) return followers.run(index - n, progress);
    Pace pace;
    pace.stop = &failed;
    pace.cancel = cancel;
    const std::vector<std::vector<size_t>> deps = Dependencies(script, index);
    for (size_t i = 0; i < deps.size(); ++i) {
      pace.done[i] = &done[index * kMaxComponents + i];
      for (size_t k : deps[i]) {
        const Scan& earlier = script.scans[k];
        for (int e = 0; e < earlier.count; ++e)
          if (earlier.comp[e] == script.scans[index].comp[i]) pace.after[i].push_back(&done[k * kMaxComponents + e]);
      }
    }
    if (!pace.Raised() && !DecodePaced(data, script, index, c, pace)) failed.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < deps.size(); ++i) pace.Publish(static_cast<int>(i), INT_MAX);
  });
  return !failed.load() && !(cancel && cancel->load());
}

}  // namespace mivrel::jpegprog
