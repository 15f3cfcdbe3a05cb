// The stripe road: a file cut by a jpegstripes::Plan (restart markers) or a
// jpegsync::Plan (none) decoded one stripe per
// thread, each stripe its own small file and decompressor, into rows of the
// target no other stripe touches. The picture is the one-thread road's, bit
// for bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "image/ImageSource.h"
#include "image/Stretch.h"
#include "image/jpeg/JpegSetup.h"
#include "image/jpeg/JpegStripes.h"

namespace mivrel::jpegprog {
class ScanProgress;
}

namespace mivrel::jpeg {

// Threads for one parallel decode; beyond this the stripes' overlap rows and
// the memory bandwidth eat the gain.
constexpr unsigned kMaxDecodeThreads = 16;
// Pictures below this many pixels decode on one thread when the caller lets
// the reader choose: starting threads costs more than they save.
constexpr uint64_t kMinParallelPixels = uint64_t{1} << 20;
// Threads a decode of this file may use, 1 when it must run as one.
// Only Huffman colour files can be cut (progressive ones by their
// coefficients); greyscale
// files go through the library's dithering quantiser, whose error diffusion
// runs down the whole picture in order.
unsigned ParallelThreads(const jpeg_decompress_struct& c, const DecodeOptions& options);

// What the planner needs of the header the library has read.
jpegstripes::Geometry GeometryOf(const jpeg_decompress_struct& c);

// The stripes of one plan as tasks of some pool work: Run(i) decodes
// stripe i into rows of the target no other stripe touches; once every
// Run has ended, Finish says how they went.
template <class StripePlan>
class StripeRun {
 public:
  StripeRun(const StripePlan& plan, RowSampler& sampler, const DecodeOptions& options);
  // A stripe that fails halts the others. `progress`, for a recode plan
  // whose coefficients the scans are still filling: the stripe codes each
  // row once the scans are done with it, and fails if they fail.
  void Run(size_t i, const jpegprog::ScanProgress* progress = nullptr);
  // False when a stripe hit a library error, so that the caller decodes
  // the file as one; each row of the target is then written again.
  // EDecodeCancelled when options.cancel was raised.
  bool Finish() const;

 private:
  const StripePlan& plan_;
  RowSampler& sampler_;
  const DecodeOptions& options_;
  std::atomic<bool> halt_{false};
  std::vector<std::exception_ptr> errors_;
};

// Decodes the stripes side by side on at most `threads` threads. False when a stripe hit a library error,
// so that the caller decodes the file as one; each row of the target is then
// written again. EDecodeCancelled when options.cancel was raised.
// Instantiated for jpegstripes::Plan, jpegsync::Plan and jpegprog::RecodePlan.
template <class StripePlan>
bool DecodeStripes(const StripePlan& plan, RowSampler& sampler, const DecodeOptions& options, unsigned threads);

}  // namespace mivrel::jpeg
