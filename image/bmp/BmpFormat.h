// The BMP reader's first two stages, kept apart so they can be checked on
// their own: the header fields as the file states them, and the one check
// that either refuses the file or turns those fields into a decoding plan.
// Nothing is allocated before the check has passed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mivrel::bmp {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;     // OS/2 1.x: 16-bit width and height, no compression
constexpr uint32_t kInfoHeaderBytes = 40;     // Windows information header
constexpr uint32_t kMasksInHeaderBytes = 52;  // from here on the masks are part of the header
constexpr uint32_t kMaskBytes = 12;           // red, green, blue masks, 32 bits each
// Masks sit straight after the 40 standard bytes, inside a longer header or
// after a 40-byte one, so the first bytes up to here hold every field read.
constexpr uint32_t kHeadBytes = kFileHeaderBytes + kInfoHeaderBytes + kMaskBytes;
constexpr uint32_t kMaxPaletteEntries = 256;
// RLE data doesn't bound the picture's size (one escape ends the bitmap), so
// its sides are capped; uncompressed pictures are bounded by the file.
constexpr int64_t kMaxRleSide = 32768;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

enum class Fault {
  kNone,
  kShortHeader,       // the file ends inside its headers
  kBadSignature,      // no "BM"
  kBadHeaderSize,     // neither the core header nor 40 bytes or more
  kBadPlanes,         // plane count other than 1
  kBadBitCount,       // not 1, 4, 8, 16, 24 or 32 bits per pixel
  kBadCompression,    // unknown, or not allowed at this depth
  kBadDimensions,     // negative width, or a height with no positive counterpart
  kTopDownRle,        // RLE data must be stored bottom-up
  kRleTooLarge,       // a side above kMaxRleSide
  kBadMasks,          // a colour mask that is not one run of bits within the depth
  kBadPalette,        // more colours stated than the depth can index
  kShortPalette,      // the colour table runs past the end of the file
  kBadDataOffset,     // pixel data said to start inside the headers or past the file
  kTooLarge,          // row or picture size beyond what can be computed
  kShortPixels,       // fewer bytes of uncompressed pixels than the picture needs
  kBrokenRle,         // an RLE command cut off by the end of the file
};

// The Japanese one-sentence message the user is shown for a fault.
const char* FaultMessage(Fault fault);

// The header fields, as stated; nothing here has been checked yet.
struct Layout {
  uint64_t fileSize = 0;
  size_t headBytes = 0;  // how many of the first kHeadBytes bytes the file has
  bool signatureOk = false;
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top-down
  uint32_t planes = 0;
  uint32_t bitCount = 0;
  uint32_t compression = kRgb;
  uint32_t colorsUsed = 0;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue, as found where masks would be
};

// Reads the fields from the first `headBytes` bytes of a file of `fileSize`.
Layout ParseLayout(const uint8_t* head, size_t headBytes, uint64_t fileSize);

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// What the decoder needs, all sizes checked.
struct Plan {
  int width = 0;
  int height = 0;
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = kRgb;
  uint64_t paletteOffset = 0;
  int paletteEntries = 0;
  int paletteEntryBytes = 4;
  Channel channels[3];  // red, green, blue, for 16 and 32 bits
  bool plainBgrx = false;  // 32 bits whose masks are the default byte layout
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;  // from dataOffset to the end of the file
  size_t rowBytes = 0;     // uncompressed only
};

// The one check: Fault::kNone and a filled `plan`, or the first fault found.
// Pure: looks at nothing but `layout`.
Fault MakePlan(const Layout& layout, Plan& plan);

}  // namespace mivrel::bmp
