// Huffman-coded JPEG data as the library reads it (its jdhuff.c): the
// tables a DHT segment defines, built into look-up tables; the
// entropy-coded bytes with their stuffing removed; a bit reader over those
// bytes meant to live in registers; and the walk over one block's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mivrel::jpeg {

// A table as a DHT segment states it.
struct HuffmanDefinition {
  bool defined = false;
  uint8_t counts[17] = {};  // codes of each length 1..16
  uint8_t values[256] = {};
  int symbols = 0;
};

// Reads the tables of one DHT segment's payload into dc[i] and ac[i] by
// their index i (0 to 3); false for a segment in any doubt.
bool ReadHuffmanTables(const uint8_t* payload, size_t size, HuffmanDefinition* dc, HuffmanDefinition* ac);

// Codes of up to this many bits are found by one look-up.
inline constexpr int kLook = 11;
// AC codes: two symbols at once where both fit, with their extra bits, in
// this many bits.
inline constexpr int kPairLook = 12;

// How far an AC symbol moves the coefficient index: past its run of zeros
// and the coefficient it codes, 16 for a run of 16 zeros, and 64 for the
// end of the block, which ends any block.
inline constexpr unsigned AcAdvance(unsigned symbol) {
  const unsigned extra = symbol & 15, run = symbol >> 4;
  return extra ? run + 1 : run == 15 ? 16 : 64;
}

// A decoding table, built as the library builds its own, so that the same
// tables are refused. Its canonical part finds any code; `fast` and `pair`
// skip codes of up to kLook or kPairLook bits by one look-up; `code` and
// `length` give the code of a symbol, for writing.
struct HuffmanTable {
  // For AC tables the code's length plus its extra bits (bits 0-5) and the
  // symbol's AcAdvance (bits 6-12); for DC tables the code's length (bits
  // 0-4) and its extra bits (5-8). 0: a longer code, or none.
  uint16_t fast[1 << kLook] = {};
  // AC tables only: the bits of the first symbol (0-4), its AcAdvance
  // (5-11), the bits of the second (12-16, 0 when it doesn't fit) and its
  // AcAdvance (17-23); 0 where the first doesn't fit.
  uint32_t pair[1 << kPairLook] = {};
  int32_t maxcode[18] = {};
  int32_t valoffset[18] = {};
  uint8_t values[256] = {};
  uint16_t code[256] = {};   // by symbol
  uint8_t length[256] = {};  // 0: the symbol has no code
};

// False for a table the library refuses: undefined, more codes of a length
// than it can hold, or a DC symbol above 15.
bool BuildHuffmanTable(const HuffmanDefinition& def, bool isDc, HuffmanTable& t);

// The symbol whose code of `firstLength` bits or more begins `bits` (first
// bit highest), with the code's length; -1 when none does.
int DecodeSymbol(const HuffmanTable& t, uint64_t bits, unsigned firstLength, unsigned& length);

// The same for a code longer than the look-ups, kept out of line so that
// the loops around it stay small.
[[gnu::noinline]] int DecodeLongSymbol(const HuffmanTable& t, uint64_t bits, unsigned& length);

// A stretch [begin, end) of the stuffed bytes of a scan, and what reading
// it found: its bytes without stuffing up to the first marker or its end.
struct StuffedRun {
  size_t begin = 0, end = 0;
  size_t out = 0;            // bytes without stuffing
  size_t marker = SIZE_MAX;  // offset of the 0xFF that starts the first marker
};

// Reads one run of the `size` bytes at `d`, writing its bytes without
// stuffing to `out` when given. 0xFF 0x00 is a data byte 0xFF; anything
// else after 0xFF ends the data. Fill bytes (0xFF 0xFF) count as the end
// too: the library's fast path and its careful path read them inside a
// scan in different ways.
void Unstuff(const uint8_t* d, size_t size, StuffedRun& run, uint8_t* out);

// The next 57 bits or more from bit `pos` of `b`, first bit highest.
[[gnu::always_inline]] inline uint64_t PeekBits(const uint8_t* b, uint64_t pos) {
  uint64_t w;
  std::memcpy(&w, b + (pos >> 3), 8);
  return __builtin_bswap64(w) << (pos & 7);
}

// Reads bits without stuffing that are followed by at least 16 readable
// bytes (zero padding: a refill reads the 8 bytes at `next`, which is up to
// 8 bytes ahead of the bits read): `buffer` holds `avail` unread bits at its top (56
// to 63 after a refill), `next` the first byte not yet loaded into it.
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
  // n in 1..32 bits, with enough bits in the buffer.
  [[gnu::always_inline]] uint32_t Take(unsigned n) {
    const auto v = static_cast<uint32_t>(buffer >> (64 - n));
    Skip(n);
    return v;
  }
};

// The value `size` extra bits stand for after a code of category `size`.
[[gnu::always_inline]] inline int32_t Extend(uint32_t bits, unsigned size) {
  return bits < (1u << (size - 1)) ? static_cast<int32_t>(bits) - static_cast<int32_t>((1u << size) - 1)
                                   : static_cast<int32_t>(bits);
}

// The category of a value (the bits it needs), and its extra bits: the
// inverse of Extend.
inline unsigned Category(int32_t v) {
  const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  return a ? 32 - static_cast<unsigned>(__builtin_clz(a)) : 0;
}
inline uint32_t ExtraBits(int32_t v, unsigned category) {
  return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << category) - 1);
}

// Reads one block as the library does, keeping only its DC difference
// (`diff`) and the bit where its DC part ends (`dcEnd`). False for a bit
// string that is no code. A symbol with its extra bits takes at most 31
// bits, so one refill per symbol is enough.
[[gnu::always_inline]] inline bool SkipBlock(BitReader& r, const HuffmanTable& dc, const HuffmanTable& ac,
                                             int32_t& diff, uint64_t& dcEnd) {
  r.Refill();
  unsigned e = dc.fast[r.buffer >> (64 - kLook)];
  unsigned length, size;
  if (e) {
    length = e & 31;
    size = e >> 5;
  } else {
    const int sym = DecodeLongSymbol(dc, r.buffer, length);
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
      k += e >> 6;
    } else {
      const int sym = DecodeLongSymbol(ac, r.buffer, length);
      if (sym < 0) return false;
      r.Skip(length + (static_cast<unsigned>(sym) & 15));
      k += AcAdvance(static_cast<unsigned>(sym));
    }
  }
  return true;
}

}  // namespace mivrel::jpeg
