// The JPEG marker codes the readers look at (the byte after a 0xFF), and
// the one rule for reading the 16-bit fields of marker segments.
#pragma once

#include <cstdint>

namespace mivrel::jpeg {

inline constexpr uint8_t kTem = 0x01;    // no segment follows
inline constexpr uint8_t kSof0 = 0xC0;   // baseline frame
inline constexpr uint8_t kSof1 = 0xC1;   // extended sequential Huffman frame
inline constexpr uint8_t kSof2 = 0xC2;   // progressive Huffman frame
inline constexpr uint8_t kSof15 = 0xCF;  // the last frame code
inline constexpr uint8_t kDht = 0xC4;    // Huffman tables
inline constexpr uint8_t kJpg = 0xC8;    // reserved, among the frame codes
inline constexpr uint8_t kDac = 0xCC;    // arithmetic-coding conditions
inline constexpr uint8_t kRst0 = 0xD0;   // restart markers: kRst0 to kRst0 + 7
inline constexpr uint8_t kSoi = 0xD8;
inline constexpr uint8_t kEoi = 0xD9;
inline constexpr uint8_t kSos = 0xDA;
inline constexpr uint8_t kDqt = 0xDB;   // quantisation tables
inline constexpr uint8_t kDnl = 0xDC;   // number of lines
inline constexpr uint8_t kDri = 0xDD;   // restart interval
inline constexpr uint8_t kDhp = 0xDE;   // hierarchical progression
inline constexpr uint8_t kExp = 0xDF;   // hierarchical expansion
inline constexpr uint8_t kApp0 = 0xE0;  // application segments: kApp0 to kApp15
inline constexpr uint8_t kApp15 = 0xEF;
inline constexpr uint8_t kCom = 0xFE;  // comment

inline constexpr bool IsRestart(uint8_t code) { return code >= kRst0 && code <= kRst0 + 7; }

// A start-of-frame code: C0 to CF but DHT, JPG and DAC, which share the range.
inline constexpr bool IsFrame(uint8_t code) {
  return code >= kSof0 && code <= kSof15 && code != kDht && code != kJpg && code != kDac;
}

// Big-endian 16 bits, as every JPEG length and size is written.
inline unsigned Be16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

}  // namespace mivrel::jpeg
