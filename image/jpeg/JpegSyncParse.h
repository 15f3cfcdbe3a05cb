// The parse of a scan without restart markers, for jpegsync::Plan: the
// unstuffed bits parsed in chunks side by side until each chunk's parse
// meets the next one's, and from those records where each MCU row starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/jpeg/JpegHuffman.h"

namespace mivrel::jpegsync {

inline constexpr int kMaxBlocks = 10;  // blocks in one MCU of an interleaved scan
inline constexpr int kMaxComponents = 4;
// Zero bytes behind the unstuffed bits: more than one MCU can read (10
// blocks of 64 codes of at most 31 bits), so the parse checks the end once
// per MCU only.
inline constexpr size_t kPadding = 4096;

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
  const jpeg::HuffmanTable* dc[kMaxBlocks];
  const jpeg::HuffmanTable* ac[kMaxBlocks];
  int component[kMaxBlocks];          // scan component of each block
  int blocksOf[kMaxComponents] = {};  // blocks of each scan component
  uint64_t perRow = 0, mcuRows = 0;   // MCUs in a row, rows of MCUs
};

// Where each MCU row starts in the true parse, rows 0 to mcuRows (the end
// of the last row), and the DC predictions there, kMaxComponents a row.
struct RowStarts {
  std::vector<uint64_t> pos;
  std::vector<uint32_t> dc;
};

// The row starts of the `totalBits` bits at `bits`, parsed on at most
// `threads` threads; nothing when the true parse breaks, a chunk's parse
// doesn't meet the next one's within reach, the records would take too
// much memory, or `cancel` is raised.
std::optional<RowStarts> ParseRowStarts(const Layout& layout, const uint8_t* bits, uint64_t totalBits, int threads,
                                        const std::atomic<bool>* cancel);

}  // namespace mivrel::jpegsync
