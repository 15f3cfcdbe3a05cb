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

#include "image/jpeg/JpegHuffman.h"
#include "image/jpeg/JpegScanWalk.h"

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

// AcNonZero, inlined into the loops that call it for every block.
[[gnu::always_inline]] inline uint64_t NonZero(const int16_t* block) {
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

}  // namespace

uint64_t AcNonZero(const int16_t* block) { return NonZero(block); }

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

// The bit of `zeros` past its first `run` set bits; 0 when there are no
// more. With kPdep, by the one instruction of BMI2 (written out, as the
// functions around it are built for any x86-64 and this one is only run
// where the machine has it).
template <bool kPdep>
[[gnu::always_inline]] inline uint64_t PastZeros(uint64_t zeros, unsigned run) {
#if defined(__x86_64__)
  if constexpr (kPdep) {
    uint64_t bit;
    asm("pdepq %2, %1, %0" : "=r"(bit) : "r"(uint64_t{1} << run), "rm"(zeros));
    return bit;
  }
#endif
  for (unsigned skip = run; skip && zeros; --skip) zeros &= zeros - 1;
  return zeros & (~zeros + 1);
}

// With kWrite false, the same walk over the bits without writing a
// coefficient (the skim that finds where chunks of the scan start): the
// correction bits are only counted and passed over.
template <bool kWrite, bool kPdep = false>
struct AcRefine {
  template <bool kOther>
  AcRefine<kWrite, kOther> As() const {
    return {table, ss, se, p1, m1, band, eobrun, masks};
  }

  const Huffman* table;
  unsigned ss, se;
  int p1, m1;
  uint64_t band;
  unsigned eobrun;
  SkimMasks masks;  // the skim's only
  void Reset() { eobrun = 0; }

  // A correction bit for each nonzero coefficient in `nz`, in zigzag order.
  [[gnu::always_inline]] void Correct(BitReader& r, int16_t* coef, uint64_t nz) const {
    if constexpr (!kWrite) {
      for (unsigned n = static_cast<unsigned>(__builtin_popcountll(nz)); n;) {
        r.Refill();
        const unsigned t = n > 32 ? 32 : n;
        r.Skip(t);
        n -= t;
      }
      return;
    }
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
    size_t at = 0;  // the block's index in its component, for the skim's masks
    if constexpr (!kWrite) at = static_cast<size_t>(b.coef - masks.base) / kBlockSize;
    uint64_t mask = kWrite || !masks.in ? NonZero(b.coef) : masks.in[at];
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
        const uint64_t zero = PastZeros<kPdep>(~mask & band & From(k), run);
        const unsigned target = zero ? static_cast<unsigned>(__builtin_ctzll(zero)) : se + 1;
        Correct(r, b.coef, mask & band & From(k) & ~From(target));
        if (target > se) {
          if (s) return false;  // the library writes past the band
          k = se + 1;
          break;
        }
        if (s) {
          if constexpr (kWrite) b.coef[kNatural[target]] = static_cast<int16_t>(value);
          mask |= uint64_t{1} << target;
        }
        k = target + 1;
      }
    }
    if (eobrun) {
      Correct(r, b.coef, mask & band & From(k));
      --eobrun;
    }
    if constexpr (!kWrite)
      if (masks.out) masks.out[at] = mask;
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
  Stream(const uint8_t* d, const Scan& scan, const ScanBounds& bounds)
      : d_(d), scan_(scan), b_(bounds), window_(new uint8_t[kScanWindowBytes]) {}
  uint64_t End(size_t i) const { return b_.end[i]; }
  // Bits of the run `r` has read.
  uint64_t Pos(const BitReader& r) const { return uint64_t{at_} * 8 + r.Pos(); }

  // A reader at the start of interval i; the intervals are started in order.
  BitReader Start(size_t i) {
    const size_t byte = static_cast<size_t>(b_.start[i] / 8);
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

  // A reader at `at`, a state another walk of the scan was in.
  BitReader Resume(const WalkState& at) {
    if (at.bit == 0) return Start(0);
    at_ = static_cast<size_t>(at.bit / 8);
    filled_ = 0;
    interval_ = at.interval;
    raw_ = at.raw;
    exhausted_ = false;
    Fill();
    BitReader r(window_.get(), at.bit % 8);
    if (r.next > limit_ && !exhausted_) Slide(r);
    return r;
  }

  // The file offset of byte `byte` of the run, within interval `interval`
  // (or at its end); asked in increasing order.
  size_t RawOf(size_t interval, uint64_t byte) {
    if (interval != where_.interval || where_.byte > byte)
      where_ = {interval, b_.start[interval] / 8, scan_.intervals[interval].first};
    const size_t e = scan_.intervals[interval].second;
    while (where_.byte < byte && where_.raw < e) {
      const size_t want = static_cast<size_t>(byte - where_.byte);
      const void* hit = std::memchr(d_ + where_.raw, 0xFF, e - where_.raw);
      const size_t ff = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d_) : e;
      if (ff - where_.raw >= want) {
        where_.raw += want;
        where_.byte = byte;
      } else {
        where_.byte += ff - where_.raw + 1;
        where_.raw = ff + 2;
      }
    }
    return where_.raw;
  }

 private:
  static constexpr size_t kWindow = kScanWindowBytes - kPadding;

  bool Slide(BitReader& r) {
    if (exhausted_) return false;
    // The bytes before the reader's are in its buffer, but for the few an
    // interval's start may lie in.
    const size_t read = static_cast<size_t>(r.next - window_.get());
    // Never so near the start once the window is full; said for the compiler.
    if (read < 8 || read > filled_) return r.next <= limit_;
    const size_t shift = read - 8;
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
  const ScanBounds& b_;
  std::unique_ptr<uint8_t[]> window_;
  size_t at_ = 0;      // byte of the run at the window's first
  size_t filled_ = 0;  // bytes of the window that hold the run
  size_t interval_ = 0, raw_ = 0;  // where the filling goes on
  bool exhausted_ = false;
  const uint8_t* limit_ = nullptr;
  struct {
    size_t interval = SIZE_MAX;
    uint64_t byte = 0;
    size_t raw = 0;
  } where_;  // RawOf's last answer
};

// The restart intervals of a walk: each starts on a fresh byte with a
// fresh state and must end within its own bits.
struct Restarts {
  size_t every;     // MCUs an interval
  size_t interval;  // the one being read
  size_t left;      // MCUs before its restart

  template <class Kind>
  [[gnu::always_inline]] bool Next(Stream& s, BitReader& r, Kind& kind) {
    if (left-- != 0) return true;
    if (s.Pos(r) > s.End(interval)) return false;
    ++interval;
    r = s.Start(interval);
    kind.Reset();
    left = every - 1;
    return true;
  }
};

Restarts RestartsOf(const Scan& scan, const WalkState& at) {
  return {scan.restartInterval ? scan.restartInterval : SIZE_MAX, at.interval, at.left};
}

// Runs `kind` over block rows [first, end) of a one-component scan. The
// reader and the kind's state are copied in and out so that they stay in
// registers.
template <class Kind>
[[gnu::always_inline]] inline bool WalkRows(const Frame& f, const Scan& scan, Stream& s, BitReader& reader,
                                            Restarts& restarts, Coefficients& c, const Pace& pace, Kind& state,
                                            int first, int end) {
  const int ci = scan.comp[0];
  const FrameComponent& fc = f.comp[ci];
  BitReader r = reader;
  Restarts rs = restarts;
  Kind kind = state;
  for (int row = first; row < end; ++row) {
    if (pace.Raised() || !pace.Await(0, row + 1)) return false;
    BlockRef b{c.Block(ci, row, 0), 0};
    for (int col = 0; col < fc.widthInBlocks; ++col, b.coef += kBlockSize) {
      if (!rs.Next(s, r, kind) || !kind.Block(r, b) || !s.Room(r)) return false;
    }
    pace.Publish(0, row + 1);
  }
  reader = r;
  restarts = rs;
  state = kind;
  return true;
}

// The rows of an AC refinement scan, decoded or skimmed: the loop that
// takes most of a progressive file's time, built also for the machines
// with popcnt, BMI2 and AVX2 (chosen at run time), where counting the
// correction bits and finding the coefficients costs one instruction.
struct RefineCall {
  const Frame& f;
  const Scan& scan;
  Stream& s;
  BitReader& r;
  Restarts& rs;
  Coefficients& c;
  const Pace& pace;
  int first, end;
};

template <bool kWrite, bool kPdep>
[[gnu::always_inline]] inline bool RefineRowsOf(const RefineCall& a, AcRefine<kWrite, kPdep>& kind) {
  return WalkRows(a.f, a.scan, a.s, a.r, a.rs, a.c, a.pace, kind, a.first, a.end);
}

#if defined(__x86_64__)
#define MIVREL_MODERN __attribute__((target("popcnt,bmi,bmi2,avx2")))
MIVREL_MODERN bool DecodeRowsModern(const RefineCall& a, AcRefine<true, true>& kind) { return RefineRowsOf(a, kind); }
MIVREL_MODERN bool SkimRowsModern(const RefineCall& a, AcRefine<false, true>& kind) { return RefineRowsOf(a, kind); }
#undef MIVREL_MODERN
#endif

std::atomic<bool> anyX86{false};  // see RunLoopsForAnyX86

template <bool kWrite>
bool RefineRows(const RefineCall& a, AcRefine<kWrite>& kind) {
#if defined(__x86_64__)
  static const bool modern =
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
  if (modern && !anyX86.load(std::memory_order_relaxed)) {
    AcRefine<kWrite, true> fast = kind.template As<true>();
    bool ok;
    if constexpr (kWrite)
      ok = DecodeRowsModern(a, fast);
    else
      ok = SkimRowsModern(a, fast);
    kind.eobrun = fast.eobrun;
    return ok;
  }
#endif
  return RefineRowsOf(a, kind);
}

// Runs `kind` over every MCU of the scan in the library's order.
template <class Kind>
bool Walk(const Frame& f, const Scan& scan, Stream& s, Coefficients& c, const Pace& pace, Kind kind) {
  Restarts rs = RestartsOf(scan, ScanStart(scan));
  BitReader r = s.Start(0);
  kind.Reset();
  if (scan.count == 1) {
    if (!WalkRows(f, scan, s, r, rs, c, pace, kind, 0, f.comp[scan.comp[0]].heightInBlocks)) return false;
  } else {
    for (int my = 0; my < f.mcusHigh; ++my) {
      if (pace.Raised()) return false;
      for (int i = 0; i < scan.count; ++i)
        if (!pace.Await(i, (my + 1) * f.comp[scan.comp[i]].v)) return false;
      for (int mx = 0; mx < f.mcusWide; ++mx) {
        if (!rs.Next(s, r, kind)) return false;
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
  return s.Pos(r) <= s.End(rs.interval);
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

void RaiseTo(std::atomic<int>& a, int v) {
  for (int now = a.load(std::memory_order_relaxed);
       now < v && !a.compare_exchange_weak(now, v, std::memory_order_release, std::memory_order_relaxed);) {
  }
  a.notify_all();
}

ScanBounds MeasureScan(const uint8_t* data, const Scan& scan) {
  ScanBounds b;
  uint64_t n = 0;
  for (const auto& [first, end] : scan.intervals) {
    b.start.push_back(n * 8);
    n += end - first;
    // The interval holds 0xFF only as 0xFF 0x00.
    for (const uint8_t* p = data + first; (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, data + end - p)));
         p += 2)
      --n;
    b.end.push_back(n * 8);
  }
  return b;
}

bool Chunkable(const Scan& scan) { return scan.count == 1 && !scan.IsDc() && scan.IsRefinement(); }

namespace {

template <bool kWrite>
AcRefine<kWrite> RefineOf(const Scan& scan, const Huffman& table) {
  const auto ss = static_cast<unsigned>(scan.ss), se = static_cast<unsigned>(scan.se);
  const int p1 = 1 << scan.al;
  return {&table, ss, se, p1, -p1, From(ss) & ~From(se + 1), 0, {}};
}

}  // namespace

bool DecodePaced(const uint8_t* data, const Script& script, size_t index, Coefficients& c, const Pace& flags) {
  const Scan& scan = script.scans[index];
  const Frame& f = script.frame;
  const ScanBounds bounds = MeasureScan(data, scan);
  if (Chunkable(scan)) {
    WalkState end;
    end.row = f.comp[scan.comp[0]].heightInBlocks;
    return DecodeChunk(data, script, index, bounds, c, flags, ScanStart(scan), end, true);
  }
  Stream s(data, scan, bounds);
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
  return Walk(f, scan, s, c, flags, AcFirst{&table, ss, se, scan.al, 0});
}

WalkState ScanStart(const Scan& scan) {
  return {0, 0, scan.restartInterval ? scan.restartInterval : SIZE_MAX, 0, 0, scan.intervals[0].first};
}

bool SkimScan(const uint8_t* data, const Script& script, size_t index, const ScanBounds& bounds, const Coefficients& c,
              const Pace& pace, const std::vector<int>& rows,
              const std::function<void(size_t k, const WalkState& state)>& at, SkimMasks masks) {
  const Scan& scan = script.scans[index];
  Huffman table;
  if (!BuildHuffman(script.tables[static_cast<size_t>(scan.acTable[0])], false, table)) return false;
  AcRefine<false> kind = RefineOf<false>(scan, table);
  masks.base = c.Block(scan.comp[0], 0, 0);
  kind.masks = masks;
  Stream s(data, scan, bounds);
  WalkState state = ScanStart(scan);
  Restarts rs = RestartsOf(scan, state);
  BitReader r = s.Start(0);
  // The skim only reads the arrays.
  auto& arrays = const_cast<Coefficients&>(c);
  for (size_t k = 1; k < rows.size(); ++k) {
    if (!RefineRows({script.frame, scan, s, r, rs, arrays, pace, state.row, rows[k]}, kind)) return false;
    state = {rows[k], rs.interval, rs.left, s.Pos(r), kind.eobrun, 0};
    // A walk past its interval's bits fails at the interval's end.
    if (state.bit > s.End(rs.interval)) return false;
    state.raw = s.RawOf(rs.interval, state.bit / 8);
    at(k, state);
  }
  return s.Pos(r) <= s.End(rs.interval);
}

bool DecodeChunk(const uint8_t* data, const Script& script, size_t index, const ScanBounds& bounds, Coefficients& c,
                 const Pace& pace, const WalkState& from, const WalkState& to, bool last) {
  const Scan& scan = script.scans[index];
  Huffman table;
  if (!BuildHuffman(script.tables[static_cast<size_t>(scan.acTable[0])], false, table)) return false;
  AcRefine<true> kind = RefineOf<true>(scan, table);
  kind.eobrun = from.eobrun;
  Stream s(data, scan, bounds);
  Restarts rs = RestartsOf(scan, from);
  BitReader r = s.Resume(from);
  if (!RefineRows({script.frame, scan, s, r, rs, c, pace, from.row, to.row}, kind)) return false;
  if (last) return s.Pos(r) <= s.End(rs.interval);
  return WalkState{to.row, rs.interval, rs.left, s.Pos(r), kind.eobrun, 0} == to;
}

void RunLoopsForAnyX86(bool on) { anyX86.store(on, std::memory_order_relaxed); }

bool DecodeScan(const uint8_t* data, const Script& script, size_t index, Coefficients& c, const std::atomic<bool>* stop,
                const std::atomic<bool>* cancel) {
  Pace pace;
  pace.stop = stop;
  pace.cancel = cancel;
  return DecodePaced(data, script, index, c, pace);
}

}  // namespace mivrel::jpegprog
