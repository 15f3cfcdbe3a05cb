// Our own entropy decoder for progressive Huffman JPEG files: the scans read
// into coefficient arrays holding, block for block, the values libjpeg's
// jpeg_read_coefficients gives.
//
// The decoder takes only what it can show to be exact: 8-bit samples, one to
// four components, a scan script libjpeg takes without a warning, every scan
// ending at a marker with each restart interval where it belongs, and every
// interval decoded within its own bits. Anything else (a marker inside a
// scan, data cut short, a code that is no code, an overflow, fill bytes that
// libjpeg's reader could take either way) gives nothing, so that the caller
// lets libjpeg decode the file with its own rules and errors.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "image/jpeg/JpegHuffman.h"

namespace mivrel::jpegprog {

constexpr int kMaxComponents = 4;
constexpr int kBlockSize = 64;
// Blocks an MCU of an interleaved scan may hold (the library's limit).
constexpr int kMaxBlocksInMcu = 10;
// Bytes a scan in flight holds of its data, unstuffed, a window at a time.
constexpr size_t kScanWindowBytes = size_t{5} * 8192;

// Natural-order position of each zigzag index.
inline constexpr uint8_t kNatural[kBlockSize] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct FrameComponent {
  int id = 0;
  int h = 1, v = 1;  // sampling factors
  int quantTable = 0;
  int widthInBlocks = 0, heightInBlocks = 0;  // as libjpeg counts them
  int blocksWide = 0, blocksHigh = 0;         // rounded up to whole MCUs
};

struct Frame {
  int width = 0, height = 0;
  int components = 0;
  FrameComponent comp[kMaxComponents];
  int maxH = 1, maxV = 1;
  int mcusWide = 0, mcusHigh = 0;  // MCUs of an interleaved scan
};

// A Huffman table as a DHT segment gives it.
using jpeg::HuffmanDefinition;

struct Scan {
  int count = 0;                    // components in the scan
  int comp[kMaxComponents] = {};    // their frame indices, in the scan's order
  int dcTable[kMaxComponents] = {}; // indices into Script::tables, -1: none
  int acTable[kMaxComponents] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
  unsigned restartInterval = 0;     // MCUs an interval; 0: none
  // Raw bytes of each interval's entropy-coded data, markers left out.
  std::vector<std::pair<size_t, size_t>> intervals;

  bool IsDc() const { return ss == 0; }
  bool IsRefinement() const { return ah != 0; }
};

// Everything the scans need, read from the file's markers alone.
struct Script {
  Frame frame;
  std::vector<HuffmanDefinition> tables;
  std::vector<Scan> scans;
  // The application and quantisation table segments before the first scan,
  // markers included, in order: what sets the colour space and the
  // dequantisation of the output pass.
  std::vector<std::pair<size_t, size_t>> outputSegments;
  // Every coefficient of every component refined to its last bit: libjpeg
  // then never smooths the blocks.
  bool complete = false;
};

// The frame a frame header's payload gives, or nothing when the decoder
// doesn't take it.
std::optional<Frame> ReadFrame(const uint8_t* payload, size_t size);

// The file's frame and scans, or nothing when the decoder doesn't take it
// (see above; the scan script is checked as libjpeg checks it).
std::optional<Script> ReadScript(const uint8_t* data, size_t size);

// Coefficients in natural order, 64 a block, blocks row by row, for each
// component over its blocksWide x blocksHigh blocks; zero where no scan
// wrote: the 128 bytes a block libjpeg's own arrays take.
class Coefficients {
 public:
  explicit Coefficients(const Frame& frame);
  ~Coefficients();
  Coefficients(Coefficients&&) noexcept;
  Coefficients& operator=(Coefficients&&) noexcept;
  Coefficients(const Coefficients&) = delete;
  Coefficients& operator=(const Coefficients&) = delete;

  int16_t* Block(int component, int row, int col) {
    return blocks_[component] + (static_cast<size_t>(row) * stride_[component] + col) * kBlockSize;
  }
  const int16_t* Block(int component, int row, int col) const {
    return const_cast<Coefficients*>(this)->Block(component, row, col);
  }
  // Bytes the arrays take.
  size_t Bytes() const { return bytes_; }
  // Gives back to the system the pages of the component's arrays that lie
  // wholly within its block rows [runFirst, runEnd), which nothing reads
  // or writes any more, and hold some of rows [first, end) (within the
  // run). They read as zeros after.
  void Release(int component, int first, int end, int runFirst, int runEnd);

 private:
  int16_t* blocks_[kMaxComponents] = {};
  size_t stride_[kMaxComponents] = {};
  void* memory_ = nullptr;
  size_t bytes_ = 0;
};

// Which of a block's coefficients 1 to 63 are nonzero, by zigzag index (bit
// k for index k): what a refinement scan's parse and the recoding depend
// on. Reads nothing of the first coefficient, which a DC scan may be
// writing meanwhile.
uint64_t AcNonZero(const int16_t* block);

// Bytes the coefficients of `frame` take.
size_t CoefficientBytes(const Frame& frame);

// Decodes scan `index` of the script into `c`, whose earlier scans must be
// in. False when the scan can't be decoded exactly (the arrays are then
// part-written), or `stop` or `cancel` was raised.
bool DecodeScan(const uint8_t* data, const Script& script, size_t index, Coefficients& c,
                const std::atomic<bool>* stop = nullptr, const std::atomic<bool>* cancel = nullptr);

// For each component of scan `index`, the earlier scans whose coefficients
// it reads or writes: those of its kind (DC scans touch the first
// coefficient of each block alone, AC scans the others and the masks) on
// the same component. A scan's result depends on these alone, and on a
// block only through their results on that block.
std::vector<std::vector<size_t>> Dependencies(const Script& script, size_t index);

// How far the scans of one DecodeScans have come, for work that reads the
// coefficients while later scans still write others.
class ScanProgress {
 public:
  ScanProgress(const Script& script, const std::atomic<int>* done, const std::atomic<bool>* failed,
               const std::atomic<bool>* cancel);
  // Waits until every scan touching frame component `component` has done
  // its block rows [0, rows), with their coefficients visible here. False
  // (at once, or as soon as the scans stop) once a scan has failed or the
  // cancel was raised: the coefficients are then not the file's.
  bool Await(int component, int rows) const;

 private:
  std::vector<const std::atomic<int>*> touching_[kMaxComponents];
  const std::atomic<bool>* failed_;
  const std::atomic<bool>* cancel_;
};

// Work run in the same pool work as the scans, after the scans' own tasks
// have been taken: task i may wait on the scans through the progress (and
// on nothing else a later task does), so no thread count deadlocks.
struct ScanFollowers {
  size_t tasks = 0;
  std::function<void(size_t task, const ScanProgress& progress)> run;
};

// Every scan, on up to `threads` threads of the pool: scans that depend on
// none of each other side by side, the others in step, a row of blocks
// after the earlier scans are done with it. Nothing when the script or any
// scan isn't taken, or on `cancel`.
// `chunks`: with two threads or more, how many chunks of block rows each
// AC refinement scan is cut into, decoded side by side after a skim of the
// scan finds where each starts; 1: none; 0: a few for each thread from 4
// threads on, none on fewer. (The skim costs nearly what the decode does:
// the symbols, not the correction bits, take the time. Chunks gain
// because the skims of a luma refinement chain run in step on each
// other's masks while the chunks decode.)
std::optional<Coefficients> DecodeAll(const uint8_t* data, size_t size, unsigned threads = 1,
                                      const std::atomic<bool>* cancel = nullptr, unsigned chunks = 0);
// The same for a script already read from `data`.
std::optional<Coefficients> DecodeScans(const uint8_t* data, const Script& script, unsigned threads,
                                        const std::atomic<bool>* cancel, unsigned chunks = 0);
// The same into `c` (made for the script's frame), with `followers` run
// beside the scans; false where the above gives nothing. Returns once the
// followers have ended too.
bool DecodeScans(const uint8_t* data, const Script& script, Coefficients& c, unsigned threads,
                 const std::atomic<bool>* cancel, const ScanFollowers& followers, unsigned chunks = 0);

}  // namespace mivrel::jpegprog
