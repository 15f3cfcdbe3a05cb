// The pieces of the progressive decoder that the scan scheduler runs: a
// whole scan kept in pace with the others, and a one-component AC
// refinement scan cut into chunks of block rows, found by a skim of the
// scan and then decoded side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/jpeg/JpegProgressive.h"

namespace mivrel::jpegprog {

// Raises `a` to `v` if it is lower, releasing what this thread wrote, and
// wakes its waiters.
void RaiseTo(std::atomic<int>& a, int v);

// How a scan keeps pace with the others. A raised flag stops it at its next
// row. It decodes a row of blocks only once every earlier scan writing
// what it reads is past that row, and publishes each row it has done for
// the later ones.
struct Pace {
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<int>* done[kMaxComponents] = {};                 // per component of the scan
  std::vector<const std::atomic<int>*> after[kMaxComponents];  // the earlier scans' done rows
  // For one chunk of a scan: its rows are the scan's done prefix only while
  // every chunk before it has ended, which `lead` (the first chunk not
  // ended) equal to `chunk` shows.
  const std::atomic<size_t>* lead = nullptr;
  size_t chunk = 0;
  // For a skim whose masks another skim reads: the rows that one is past
  // (below 0 until it starts), which this one keeps at most `slack` rows
  // ahead of, so that the masks between them take little room.
  const std::atomic<int>* reader = nullptr;
  int slack = 0;
  // For a skim that reads another's masks: told each row it is past.
  std::function<void(int rows)> passed;

  bool Raised() const {
    return (stop && stop->load(std::memory_order_relaxed)) || (cancel && cancel->load(std::memory_order_relaxed));
  }
  // Waits until the earlier scans are past `rows` (and the reader of this
  // skim's masks within `slack` of it); false once the flags
  // are raised. A scan that stops publishes all its rows done to end the
  // waits while others of its chunks may still be writing them, so the
  // flags are read again after the wait, never before it alone.
  bool Await(int i, int rows) const {
    for (const std::atomic<int>* p : after[i])
      for (int v; (v = p->load(std::memory_order_acquire)) < rows;) p->wait(v, std::memory_order_acquire);
    if (reader)
      for (int v; (v = reader->load(std::memory_order_acquire)) >= 0 && v < rows - slack;)
        reader->wait(v, std::memory_order_acquire);
    return !Raised();
  }
  void Publish(int i, int rows) const {
    if (passed) passed(rows);
    if (!done[i]) return;
    if (lead) {
      if (lead->load(std::memory_order_acquire) == chunk) RaiseTo(*done[i], rows);
      return;
    }
    done[i]->store(rows, std::memory_order_release);
    done[i]->notify_all();
  }
};

// Decodes scan `index` whole, in pace.
bool DecodePaced(const uint8_t* data, const Script& script, size_t index, Coefficients& c, const Pace& pace);

// Where the decode of a one-component scan stands before a row of blocks:
// everything its future depends on besides the coefficients it reads.
struct WalkState {
  int row = 0;
  size_t interval = 0;  // the restart interval
  size_t left = 0;      // MCUs the walk takes before the interval's restart
  uint64_t bit = 0;     // bits of the scan's unstuffed data read
  unsigned eobrun = 0;  // blocks left of an end-of-band run
  size_t raw = 0;       // file offset of the byte holding that bit
  bool operator==(const WalkState& o) const {
    return row == o.row && interval == o.interval && left == o.left && bit == o.bit && eobrun == o.eobrun;
  }
};

// The state before a scan's first row.
WalkState ScanStart(const Scan& scan);

// For tests: the AC refinement loops built for any x86-64 run even where
// the machine has what the faster ones need.
void RunLoopsForAnyX86(bool on);

// For tests: the bytes of masks a skim may keep ahead of the skim reading
// them (0: the default).
void LimitMasksAhead(size_t bytes);

// Scans cut into chunks: one-component AC refinement scans, whose decode
// costs most per bit and a skim of which costs much less.
bool Chunkable(const Scan& scan);

// Each interval's bits within a scan's unstuffed data.
struct ScanBounds {
  std::vector<uint64_t> start, end;
};
ScanBounds MeasureScan(const uint8_t* data, const Scan& scan);

// Walks chunkable scan `index` in pace without writing a coefficient, and
// gives `at(k, state)` the exact state at the start of each row rows[k] (k
// >= 1, rows increasing, the last one the scan's end) once the skim is past
// all rows before it; false (as the decode would be) when the scan can't
// be decoded exactly. The coefficients of rows the skim reads must stay as
// the earlier scans left them until it is past them.
//
// With `masks.in`, the skim takes each block's nonzero coefficients (the
// AcNonZero of the block) from there instead of the arrays; with
// `masks.out`, it leaves there those the block has after the scan. So the
// skim of a later scan on a band within this one's can run on the masks
// this one's skim leaves, before this scan's chunks have decoded.
struct SkimMasks {
  const uint64_t* in = nullptr;  // by block, row by row over blocksWide
  uint64_t* out = nullptr;
  const int16_t* base = nullptr;  // set by the skim
};
bool SkimScan(const uint8_t* data, const Script& script, size_t index, const ScanBounds& bounds, const Coefficients& c,
              const Pace& pace, const std::vector<int>& rows,
              const std::function<void(size_t k, const WalkState& state)>& at, SkimMasks masks = {});

// Decodes the rows of chunkable scan `index` from `from` to the row of
// `to`, in pace; false unless the decode ends exactly in state `to` (or,
// with `last`, at the scan's end as a whole decode must).
bool DecodeChunk(const uint8_t* data, const Script& script, size_t index, const ScanBounds& bounds, Coefficients& c,
                 const Pace& pace, const WalkState& from, const WalkState& to, bool last);

}  // namespace mivrel::jpegprog
