// What a decode of a JPEG file holds at its peak, besides the file's bytes
// and the fitted picture: the one rule the decode-ahead budget counts by.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mivrel::jpeg {

// From the frame header and the first scan header: libjpeg's coefficients
// of a progressive or multi-scan file, else a band of its rows; for a
// progressive file our own decoder may take on several threads, the more
// of that and what that road holds. `width` and `height` get the picture's
// size (0 for no picture). A header cut short counts what it holds.
// `threads`: those the decode may use; 0 for those a decode of a large
// picture uses here.
uint64_t WorkingBytes(const uint8_t* data, size_t size, uint64_t& width, uint64_t& height, unsigned threads = 0);

// libjpeg's rows while it decodes a file `width` pixels wide in rows: a
// few MCU rows of samples and the colour-converted line.
uint64_t LibraryRowBytes(uint64_t width, int maxV, int components);

}  // namespace mivrel::jpeg
