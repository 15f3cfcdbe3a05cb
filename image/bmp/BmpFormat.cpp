#include "image/bmp/BmpFormat.h"

#include <algorithm>

#include "base/CheckedSize.h"

namespace mivrel::bmp {

const char* FaultMessage(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "";
    case Fault::kShortHeader: return "ビットマップ画像のヘッダーが途中で切れています";
    case Fault::kBadSignature: return "ビットマップ画像ではありません";
    case Fault::kBadHeaderSize: return "ビットマップ画像のヘッダーの大きさが正しくありません";
    case Fault::kBadPlanes: return "ビットマップ画像のプレーン数が 1 ではありません";
    case Fault::kBadBitCount: return "ビットマップ画像の色数に対応していません";
    case Fault::kBadCompression: return "ビットマップ画像の圧縮形式に対応していません";
    case Fault::kBadDimensions: return "ビットマップ画像の幅または高さが正しくありません";
    case Fault::kTopDownRle: return "圧縮されたビットマップ画像の行の並びが正しくありません";
    case Fault::kRleTooLarge: return "圧縮されたビットマップ画像が大きすぎます";
    case Fault::kBadMasks: return "ビットマップ画像のビットフィールドが正しくありません";
    case Fault::kBadPalette: return "ビットマップ画像のカラーテーブルの色数が正しくありません";
    case Fault::kShortPalette: return "ビットマップ画像のカラーテーブルが途中で切れています";
    case Fault::kBadDataOffset: return "ビットマップ画像の画素データの位置が正しくありません";
    case Fault::kTooLarge: return "ビットマップ画像が大きすぎます";
    case Fault::kShortPixels: return "ビットマップ画像の画素データが途中で切れています";
    case Fault::kBrokenRle: return "ビットマップ画像の圧縮データが途中で切れています";
  }
  return "ビットマップ画像の形式が正しくありません";
}

namespace {

uint32_t U16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t U32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A mask must be one run of set bits (or none) inside the pixel's bits.
bool MakeChannel(uint32_t mask, int bitCount, Channel& out) {
  out = Channel{mask, 0, 0};
  if (mask == 0) return true;
  if (bitCount < 32 && (mask >> bitCount) != 0) return false;
  out.shift = __builtin_ctz(mask);
  out.bits = __builtin_popcount(mask);
  const uint64_t run = ((uint64_t{1} << out.bits) - 1) << out.shift;
  return run == mask;
}

}  // namespace

Layout ParseLayout(const uint8_t* head, size_t headBytes, uint64_t fileSize) {
  Layout l;
  l.fileSize = fileSize;
  l.headBytes = std::min<size_t>(headBytes, kHeadBytes);
  const size_t n = l.headBytes;
  if (n >= 2) l.signatureOk = head[0] == 'B' && head[1] == 'M';
  if (n >= 14) l.dataOffset = U32(head + 10);
  if (n >= 18) l.headerSize = U32(head + 14);
  if (l.headerSize == kCoreHeaderBytes) {
    if (n >= 26) {
      l.width = U16(head + 18);
      l.height = U16(head + 20);  // unsigned: core files are always bottom-up
      l.planes = U16(head + 22);
      l.bitCount = U16(head + 24);
    }
  } else if (n >= 54) {
    l.width = static_cast<int32_t>(U32(head + 18));
    l.height = static_cast<int32_t>(U32(head + 22));
    l.planes = U16(head + 26);
    l.bitCount = U16(head + 28);
    l.compression = U32(head + 30);
    l.colorsUsed = U32(head + 46);
  }
  if (n >= kHeadBytes)
    for (int i = 0; i < 3; ++i) l.masks[i] = U32(head + 54 + 4 * i);
  return l;
}

Fault MakePlan(const Layout& l, Plan& plan) {
  plan = Plan{};
  if (l.headBytes >= 2 && !l.signatureOk) return Fault::kBadSignature;
  if (l.headBytes < kFileHeaderBytes + 4) return Fault::kShortHeader;
  const bool core = l.headerSize == kCoreHeaderBytes;
  if (!core && l.headerSize < kInfoHeaderBytes) return Fault::kBadHeaderSize;
  const uint64_t headerEnd = uint64_t{kFileHeaderBytes} + l.headerSize;
  if (headerEnd > l.fileSize) return Fault::kShortHeader;
  if (l.planes != 1) return Fault::kBadPlanes;

  const uint32_t bpp = l.bitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Fault::kBadBitCount;
  const uint32_t c = l.compression;
  const bool allowed = c == kRgb || (c == kRle8 && bpp == 8) || (c == kRle4 && bpp == 4) ||
                       (c == kBitFields && (bpp == 16 || bpp == 32));
  if (!allowed) return Fault::kBadCompression;
  const bool rle = c == kRle8 || c == kRle4;

  // Height INT32_MIN has no positive counterpart in an int.
  if (l.width < 0 || l.height <= INT32_MIN) return Fault::kBadDimensions;
  const bool topDown = l.height < 0;
  const int64_t height = topDown ? -l.height : l.height;
  if (rle && topDown) return Fault::kTopDownRle;
  if (rle && (l.width > kMaxRleSide || height > kMaxRleSide)) return Fault::kRleTooLarge;

  uint64_t tablesEnd = headerEnd;
  if (c == kBitFields) {
    // After a 40-byte header the masks follow it; a longer header (52 bytes
    // and up) holds them itself. Sizes in between have no known layout.
    if (l.headerSize == kInfoHeaderBytes) {
      tablesEnd += kMaskBytes;
      if (tablesEnd > l.fileSize) return Fault::kShortHeader;
    } else if (l.headerSize < kMasksInHeaderBytes) {
      return Fault::kBadHeaderSize;
    }
    for (int i = 0; i < 3; ++i)
      if (!MakeChannel(l.masks[i], static_cast<int>(bpp), plan.channels[i])) return Fault::kBadMasks;
  } else if (bpp == 16) {
    MakeChannel(0x7C00, 16, plan.channels[0]);
    MakeChannel(0x03E0, 16, plan.channels[1]);
    MakeChannel(0x001F, 16, plan.channels[2]);
  } else if (bpp == 32) {
    MakeChannel(0xFF0000, 32, plan.channels[0]);
    MakeChannel(0x00FF00, 32, plan.channels[1]);
    MakeChannel(0x0000FF, 32, plan.channels[2]);
  }
  plan.plainBgrx = bpp == 32 && plan.channels[0].mask == 0xFF0000 && plan.channels[1].mask == 0x00FF00 &&
                   plan.channels[2].mask == 0x0000FF;

  if (bpp <= 8) {
    const uint32_t full = 1u << bpp;
    // The core header has no colour count: its table is always full.
    const uint32_t entries = core || l.colorsUsed == 0 ? full : l.colorsUsed;
    if (entries > full) return Fault::kBadPalette;
    plan.paletteOffset = tablesEnd;
    plan.paletteEntries = static_cast<int>(entries);
    plan.paletteEntryBytes = core ? 3 : 4;
    tablesEnd += uint64_t{entries} * plan.paletteEntryBytes;
    if (tablesEnd > l.fileSize) return Fault::kShortPalette;
  }
  if (l.dataOffset < tablesEnd || l.dataOffset > l.fileSize) return Fault::kBadDataOffset;

  plan.width = static_cast<int>(l.width);
  plan.height = static_cast<int>(height);
  plan.topDown = topDown;
  plan.bitCount = static_cast<int>(bpp);
  plan.compression = c;
  plan.dataOffset = l.dataOffset;
  plan.dataBytes = l.fileSize - l.dataOffset;
  if (plan.width == 0 || plan.height == 0 || rle) return Fault::kNone;

  const auto row = PaddedRowBytes(static_cast<size_t>(plan.width), bpp);
  const auto total = row ? CheckedMul(*row, static_cast<size_t>(plan.height)) : std::nullopt;
  if (!total) return Fault::kTooLarge;
  if (*total > plan.dataBytes) return Fault::kShortPixels;
  plan.rowBytes = *row;
  return Fault::kNone;
}

}  // namespace mivrel::bmp
