#include "image/jpeg/JpegHuffman.h"

namespace mivrel::jpeg {

bool ReadHuffmanTables(const uint8_t* s, size_t n, HuffmanDefinition* dc, HuffmanDefinition* ac) {
  size_t at = 0;
  while (at < n) {
    if (n - at < 17) return false;
    const int index = s[at];
    if ((index & 0xEF) > 3) return false;
    HuffmanDefinition& t = (index & 0x10) ? ac[index & 3] : dc[index & 3];
    t = HuffmanDefinition{};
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

int DecodeSymbol(const HuffmanTable& t, uint64_t bits, unsigned firstLength, unsigned& length) {
  for (unsigned l = firstLength; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(bits >> (64 - l));
    if (code <= t.maxcode[l]) {
      length = l;
      return t.values[(code + t.valoffset[l]) & 0xFF];
    }
  }
  return -1;
}

int DecodeLongSymbol(const HuffmanTable& t, uint64_t bits, unsigned& length) {
  return DecodeSymbol(t, bits, kLook + 1, length);
}

namespace {

// The canonical codes of a definition, as the library assigns them (its
// jpeg_make_d_derived_tbl): `sizes` ends with a 0. False when a length has
// more codes than it can hold.
bool AssignCodes(const HuffmanDefinition& def, uint8_t* sizes, uint32_t* codes) {
  int p = 0;
  for (int l = 1; l <= 16; ++l)
    for (int i = 0; i < def.counts[l]; ++i) sizes[p++] = static_cast<uint8_t>(l);
  sizes[p] = 0;
  uint32_t code = 0;
  int si = sizes[0];
  p = 0;
  while (sizes[p]) {
    while (sizes[p] == si) codes[p++] = code++;
    if (code >= (uint32_t{1} << si)) return false;
    code <<= 1;
    ++si;
  }
  return true;
}

// The pair look-up of an AC table whose canonical part is built.
void FillPairs(HuffmanTable& t) {
  for (uint32_t i = 0; i < (1u << kPairLook); ++i) {
    const uint64_t window = uint64_t{i} << (64 - kPairLook);
    unsigned len1, len2;
    const int s1 = DecodeSymbol(t, window, 1, len1);
    if (s1 < 0) continue;
    const unsigned t1 = len1 + (static_cast<unsigned>(s1) & 15);
    if (t1 > kPairLook) continue;
    uint32_t entry = t1 | AcAdvance(static_cast<unsigned>(s1)) << 5;
    const int s2 = DecodeSymbol(t, window << t1, 1, len2);
    if (s2 >= 0) {
      const unsigned t2 = len2 + (static_cast<unsigned>(s2) & 15);
      if (t1 + t2 <= kPairLook) entry |= t2 << 12 | AcAdvance(static_cast<unsigned>(s2)) << 17;
    }
    t.pair[i] = entry;
  }
}

}  // namespace

bool BuildHuffmanTable(const HuffmanDefinition& def, bool isDc, HuffmanTable& t) {
  if (!def.defined) return false;
  uint8_t sizes[257] = {};
  uint32_t codes[257] = {};
  if (!AssignCodes(def, sizes, codes)) return false;
  int p = 0;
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
    const auto entry = static_cast<uint16_t>(isDc ? len | extra << 5 : (len + extra) | AcAdvance(sym) << 6);
    const uint32_t first = codes[i] << (kLook - len);
    for (uint32_t k = 0; k < (uint32_t{1} << (kLook - len)); ++k) t.fast[first + k] = entry;
  }
  if (!isDc) FillPairs(t);
  return true;
}

void Unstuff(const uint8_t* d, size_t size, StuffedRun& run, uint8_t* out) {
  size_t pos = run.begin, n = 0;
  while (pos < run.end) {
    const void* hit = std::memchr(d + pos, 0xFF, run.end - pos);
    const size_t ff = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d) : run.end;
    if (out) std::memcpy(out + n, d + pos, ff - pos);
    n += ff - pos;
    if (!hit) break;
    if (ff + 1 < size && d[ff + 1] == 0) {
      if (out) out[n] = 0xFF;
      ++n;
      pos = ff + 2;
      continue;
    }
    run.marker = ff;  // a marker, fill bytes, or the file's end within a marker
    break;
  }
  run.out = n;
}

}  // namespace mivrel::jpeg
