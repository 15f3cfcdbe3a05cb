#include "image/jpeg/JpegParallel.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <jerror.h>

#include "base/ThreadPool.h"
#include "base/UsableCores.h"
#include "image/ImageErrors.h"
#include "image/jpeg/JpegDecode.h"
#include "image/jpeg/JpegRecode.h"
#include "image/jpeg/JpegSync.h"
#include "image/jpeg/JpegSources.h"

namespace mivrel::jpeg {

namespace {

// One stripe on one thread: its own file, its own decompressor. Rows land in
// the shared sampler, each stripe in rows no other stripe touches. The plan
// is a jpegstripes::Plan or a jpegsync::Plan.
template <class StripePlan>
void DecodeStripe(const StripePlan& plan, size_t i, RowSampler& sampler, const DecodeOptions& options,
                  const std::atomic<bool>* halt, const jpegprog::ScanProgress* progress) {
  const jpegstripes::Stripe& s = plan.Stripes()[i];
  const std::vector<uint8_t> header = plan.Header(i);
  const std::vector<jpegstripes::Plan::Piece> pieces = plan.Pieces(i, header);
  Decompressor d(options.cancel, halt);
  d.Run(CreateStep, &d.cinfo);
  PieceSourceArgs args{&d.cinfo, &pieces};
  if constexpr (requires { plan.Stream(i, progress); }) args.more = plan.Stream(i, progress);
  d.Run(PieceSourceStep, &args);
  d.Run(ReadHeaderStep, &d.cinfo);
  d.Run(StartStep, &d.cinfo);
  if (d.cinfo.output_width != static_cast<JDIMENSION>(sampler.SourceWidth()) ||
      d.cinfo.output_height != static_cast<JDIMENSION>(s.imageEndRow - s.imageFirstRow))
    throw EJPEG(JERR_BAD_LENGTH);  // not the cut planned; decoded as one
  ScanJob job;
  RowBuffers buffers;
  PrepareJob(d, sampler, job, buffers);
  job.rowOffset = s.imageFirstRow;
  job.keepFirst = s.keepFirstRow;
  // The rows below are needed only as context for the last kept ones, which
  // the library has decoded once it hands them out.
  job.stopAt = s.keepEndRow - s.imageFirstRow;
  d.Run(ScanStep, &job);
  if (args.failed) throw EJPEG(JERR_BAD_DCT_COEF);  // a stripe no sequential file carries
}

}  // namespace

unsigned ParallelThreads(const jpeg_decompress_struct& c, const DecodeOptions& options) {
  // A progressive file's first scan may hold one component.
  if (options.threads == 1 || c.arith_code || (!c.progressive_mode && c.comps_in_scan != c.num_components) ||
      c.num_components < 3)
    return 1;
  if (!(c.out_color_space == JCS_RGB && c.num_components == 3) &&
      !(c.out_color_space == JCS_CMYK && c.num_components == 4))
    return 1;
  unsigned n;
  if (options.threads > 1) {
    n = static_cast<unsigned>(options.threads);
  } else {
    if (static_cast<uint64_t>(c.image_width) * c.image_height < kMinParallelPixels) return 1;
    // Decodes ahead run side by side on the pool's background share; cut
    // up, each would pay for the parse and the stripes' context again, and
    // together they would keep fewer slides coming a second.
    const ThreadPool& pool = ThreadPool::Shared();
    if (ThreadPool::CurrentPriority() == TaskPriority::Background && pool.BackgroundLimit() >= 2) return 1;
    n = UsableCores();
  }
  return std::min(n, kMaxDecodeThreads);
}

jpegstripes::Geometry GeometryOf(const jpeg_decompress_struct& c) {
  jpegstripes::Geometry g;
  g.width = static_cast<int>(c.image_width);
  g.height = static_cast<int>(c.image_height);
  g.maxHSamp = c.max_h_samp_factor;
  g.maxVSamp = c.max_v_samp_factor;
  g.restartInterval = c.restart_interval;
  return g;
}

template <class StripePlan>
StripeRun<StripePlan>::StripeRun(const StripePlan& plan, RowSampler& sampler, const DecodeOptions& options)
    : plan_(plan), sampler_(sampler), options_(options), errors_(plan.Stripes().size()) {}

template <class StripePlan>
void StripeRun<StripePlan>::Run(size_t i, const jpegprog::ScanProgress* progress) {
  try {
    DecodeStripe(plan_, i, sampler_, options_, &halt_, progress);
  } catch (...) {
    errors_[i] = std::current_exception();
    halt_.store(true, std::memory_order_relaxed);
  }
}

template <class StripePlan>
bool StripeRun<StripePlan>::Finish() const {
  if (options_.cancel && options_.cancel->load()) throw EDecodeCancelled();
  for (const std::exception_ptr& e : errors_) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const EDecodeCancelled&) {
      // stopped because a sibling failed
    } catch (const EJPEG&) {
      return false;
    }
  }
  return true;
}

template <class StripePlan>
bool DecodeStripes(const StripePlan& plan, RowSampler& sampler, const DecodeOptions& options, unsigned threads) {
  StripeRun<StripePlan> run(plan, sampler, options);
  ParallelFor(plan.Stripes().size(), threads, [&](size_t i) { run.Run(i); });
  return run.Finish();
}

template class StripeRun<jpegstripes::Plan>;
template class StripeRun<jpegsync::Plan>;
template class StripeRun<jpegprog::RecodePlan>;
template bool DecodeStripes(const jpegstripes::Plan&, RowSampler&, const DecodeOptions&, unsigned);
template bool DecodeStripes(const jpegsync::Plan&, RowSampler&, const DecodeOptions&, unsigned);
template bool DecodeStripes(const jpegprog::RecodePlan&, RowSampler&, const DecodeOptions&, unsigned);

}  // namespace mivrel::jpeg
