// The pixels of a progressive file through libjpeg, from coefficients our
// own decoder read: each stripe of MCU rows becomes a small sequential file
// of its own (the file's application and quantisation segments, Huffman
// tables that code every symbol, the stripe's blocks coded from the
// coefficients), which libjpeg decodes as it would decode the whole file's
// rows: the same dequantisation, IDCT, upsampling and colour conversion.
// As for the other stripe roads, the caller decodes each stripe with one
// MCU row of context on either side and keeps only its own rows.
//
// Only a complete script is taken: libjpeg smooths the blocks of a picture
// whose first coefficients are not fully refined, and smoothing needs the
// whole picture's progression, which a sequential file doesn't carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegStripes.h"

namespace mivrel::jpegprog {

// Stripes a thread: a busy machine evens out.
constexpr unsigned kStripesPerThread = 2;
// A stripe's coded blocks are handed to libjpeg whole MCU rows at a time,
// up to about this many bytes.
constexpr size_t kStripeChunkBytes = size_t{64} << 10;

// MCU rows of its own whose statistics give a stripe its Huffman tables.
constexpr int kTableRows = 2;

// What the road holds at its peak on `threads` threads (2 or more) for a
// file of `fileSize` bytes, besides those bytes and the picture: the
// coefficients, and the more of what the scans in flight read through and
// what the stripes in flight hold (a chunk of coded blocks and libjpeg's
// rows): scans and stripes share the threads, one task a thread.
uint64_t RoadBytes(const Frame& frame, size_t fileSize, unsigned threads);

class RecodePlan {
 public:
  // The stripes for at most `maxStripes` threads, or nothing for an
  // incomplete script or a picture of fewer than two MCU rows. `data` (the
  // file the script was read from) and `coefficients` must outlive the
  // plan; the coefficients are read only as each stripe codes its rows, so
  // the scans may still be filling them.
  static std::optional<RecodePlan> Make(const uint8_t* data, const Script& script, Coefficients& coefficients,
                                        int maxStripes);

  const std::vector<jpegstripes::Stripe>& Stripes() const { return stripes_; }

  // The stripe's file as the other plans give it: `header` (which Header(i)
  // fills: the frame) as the one piece, then what Stream(i) gives: the
  // Huffman tables, made from the statistics of the stripe's first rows,
  // and the scan's header, then its coded blocks and end marker a few MCU
  // rows at a time, each chunk good until the next call, then an empty
  // one; nothing for a coefficient no sequential file can carry (a DC step
  // or an AC value of 2^15: the file is then decoded as one). Streams may
  // run for different stripes at once. With `progress`, each MCU row is
  // coded once the scans are done with it, a failed or cancelled decode
  // of the scans gives nothing too, and once the stream is gone the
  // coefficients of rows no other stripe still has to code go back to the
  // system: a stream with a progress is made once for each stripe, and
  // only for a decode whose coefficients serve nothing else.
  using Piece = jpegstripes::Plan::Piece;
  std::vector<uint8_t> Header(size_t i) const;
  std::vector<Piece> Pieces(size_t i, const std::vector<uint8_t>& header) const;
  std::function<std::optional<Piece>()> Stream(size_t i, const ScanProgress* progress = nullptr) const;
  // A complete JPEG file for stripe i; EJPEG where Stream gives nothing.
  std::vector<uint8_t> Build(size_t i) const;

  struct Code {
    uint16_t bits = 0;
    uint8_t length = 0;
  };

 private:
  RecodePlan() = default;

  const uint8_t* data_ = nullptr;
  Frame frame_;
  std::vector<std::pair<size_t, size_t>> outputSegments_;
  Coefficients* coefficients_ = nullptr;
  // Per MCU row, the streams with a progress yet to code it.
  struct Readers {
    std::mutex mutex;
    std::vector<int> left;
  };
  std::unique_ptr<Readers> readers_;
  void Coded(int first, int end) const;
  std::vector<jpegstripes::Stripe> stripes_;
};

}  // namespace mivrel::jpegprog
