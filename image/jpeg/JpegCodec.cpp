#include "image/jpeg/JpegCodec.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <jerror.h>

#include "base/ThreadPool.h"
#include "image/ImageErrors.h"
#include "image/Stretch.h"
#include "image/jpeg/JpegDecode.h"
#include "image/jpeg/JpegParallel.h"
#include "image/jpeg/JpegProgressive.h"
#include "image/jpeg/JpegRecode.h"
#include "image/jpeg/JpegSetup.h"
#include "image/jpeg/JpegSources.h"
#include "image/jpeg/JpegStripes.h"
#include "image/jpeg/JpegSync.h"

namespace mivrel {

namespace {

using jpeg::ByteSourceArgs;
using jpeg::ByteSourceStep;
using jpeg::CreateStep;
using jpeg::Decompressor;
using jpeg::MemorySourceArgs;
using jpeg::MemorySourceStep;

enum class ProgressiveRoad { NotTaken, Decoded, Failed };

// A progressive file: the scans by our own decoder, the pixels by libjpeg
// from stripes recoded from the coefficients, each stripe following the
// scans down the picture. Not taken for what our decoder refuses (whatever
// stripes were done by then are written over), a script libjpeg would
// smooth, a frame no recoded stripe carries, or coefficients the library's
// memory cap would not hold beside its output pass; Failed when a stripe
// failed. EDecodeCancelled on a cancel.
ProgressiveRoad DecodeProgressive(const uint8_t* data, size_t size, RowSampler& sampler, const DecodeOptions& options,
                                  unsigned threads) {
  constexpr size_t kOutputPassBytes = size_t{16} << 20;
  const std::optional<jpegprog::Script> script = jpegprog::ReadScript(data, size);
  if (!script || !script->complete ||
      jpegprog::CoefficientBytes(script->frame) + kOutputPassBytes > static_cast<size_t>(jpeg::kMaxLibraryMemory))
    return ProgressiveRoad::NotTaken;
  jpegprog::Coefficients coefficients(script->frame);
  const std::optional<jpegprog::RecodePlan> plan = jpegprog::RecodePlan::Make(
      data, *script, coefficients, static_cast<int>(threads * jpegprog::kStripesPerThread));
  if (!plan) return ProgressiveRoad::NotTaken;
  jpeg::StripeRun<jpegprog::RecodePlan> stripes(*plan, sampler, options);
  const jpegprog::ScanFollowers followers{
      plan->Stripes().size(), [&](size_t i, const jpegprog::ScanProgress& progress) { stripes.Run(i, &progress); }};
  const bool scanned = jpegprog::DecodeScans(data, *script, coefficients, threads, options.cancel, followers);
  if (options.cancel && options.cancel->load()) throw EDecodeCancelled();
  if (!scanned) return ProgressiveRoad::NotTaken;
  return stripes.Finish() ? ProgressiveRoad::Decoded : ProgressiveRoad::Failed;
}

// Everything after the source manager is in place: the one path for files
// and memory. `data` holds the whole file when it is in memory; otherwise
// `source` is what the source manager reads.
Bitmap Decode(Decompressor& d, const TargetChooser& choose, PixelFormat format, const DecodeOptions& options,
              const uint8_t* data, size_t size, const IByteSource* source) {
  j_decompress_ptr cinfo = &d.cinfo;
  d.Run(jpeg::ReadHeaderStep, cinfo);

  const int width = static_cast<int>(cinfo->image_width);
  const int height = static_cast<int>(cinfo->image_height);
  const PictureSize want = choose(width, height);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > jpeg::kMaxPixels) throw EJPEG(JERR_IMAGE_TOO_BIG);
  Bitmap target(want.width, want.height, format);
  RowSampler sampler(target, width, height);

  if (const unsigned threads = jpeg::ParallelThreads(*cinfo, options); threads > 1) {
    // The pool's threads start while the file is read, not at the first cut.
    ThreadPool::Shared();
    std::optional<jpeg::WholeFile> whole;
    if (!data && source && (whole = jpeg::ReadWhole(*source, threads))) {
      data = whole->bytes.get();
      size = whole->size;
    }
    bool cut = false;
    if (data) {
      // Restart markers cut the file where they stand; without them the
      // parse finds where the rows start.
      const jpegstripes::Geometry g = jpeg::GeometryOf(*cinfo);
      if (cinfo->progressive_mode) {
        const ProgressiveRoad road = DecodeProgressive(data, size, sampler, options, threads);
        if (road == ProgressiveRoad::Decoded) return target;
        cut = road == ProgressiveRoad::Failed;
      } else if (auto plan = jpegstripes::Plan::Make(data, size, g, static_cast<int>(threads))) {
        cut = true;
        if (jpeg::DecodeStripes(*plan, sampler, options, threads)) return target;
      } else if (auto synced = jpegsync::Plan::Make(data, size, g, static_cast<int>(threads), options.cancel)) {
        cut = true;
        if (jpeg::DecodeStripes(*synced, sampler, options, threads)) return target;
      }
    }
    if (cut) {
      // A stripe failed: the whole file, as one, decides what is shown.
      Decompressor asOne(options.cancel, nullptr);
      jpeg::ReadHeaderFromMemory(asOne, data, size);
      jpeg::DecodeRows(asOne, sampler);
      return target;
    }
    if (whole) {
      // The source has been read whole; go on from the bytes.
      Decompressor again(options.cancel, nullptr);
      jpeg::ReadHeaderFromMemory(again, data, size);
      jpeg::DecodeRows(again, sampler);
      return target;
    }
  }
  jpeg::DecodeRows(d, sampler);
  return target;
}

}  // namespace

Bitmap LoadJpegFitted(const IByteSource& source, const TargetChooser& choose, PixelFormat format,
                      const DecodeOptions& options) {
  if (const uint8_t* data = source.Data())
    return DecodeJpegFitted(data, static_cast<size_t>(source.Size()), choose, format, options);
  Decompressor d(options.cancel, nullptr);
  d.Run(CreateStep, &d.cinfo);
  ByteSourceArgs args{&d.cinfo, &source};
  d.Run(ByteSourceStep, &args);
  return Decode(d, choose, format, options, nullptr, 0, &source);
}

Bitmap DecodeJpegFitted(const uint8_t* data, size_t size, const TargetChooser& choose, PixelFormat format,
                        const DecodeOptions& options) {
  Decompressor d(options.cancel, nullptr);
  d.Run(CreateStep, &d.cinfo);
  MemorySourceArgs args{&d.cinfo, data, size};
  d.Run(MemorySourceStep, &args);
  return Decode(d, choose, format, options, data, size, nullptr);
}

}  // namespace mivrel
