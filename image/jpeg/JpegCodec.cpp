#include "image/jpeg/JpegCodec.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <sched.h>

#include "base/CheckedSize.h"
#include "base/Errors.h"
#include "io/FileStream.h"
#include "image/jpeg/JpegStripes.h"
#include "image/jpeg/JpegSync.h"
#include "base/Progress.h"
#include "image/Stretch.h"
#include "image/ImageErrors.h"

namespace mivrel {

namespace {

// ------------------------------------------------------------------- limits

// Whatever the library may allocate for one picture; past it the library
// fails with "backing store not supported" instead of the process running
// out. The big allocation is the coefficient buffer of a progressive (or
// multi-scan) file: 64 coefficients of 2 bytes per 8x8 block of every
// component, so 2 bytes a pixel per full-size component. A 12000 x 8000
// colour photo holds 96 M luma samples: 4:2:0 adds half as many chroma
// samples (1.5 blocks per luma block) = 288 MB; 4:2:2, as many cameras
// write, 2 blocks per luma block = 384 MB (366 MiB). The row buffers beside
// it are a few MB. 384 MiB takes both with room to spare, while a decode
// stays well inside 512 MB with the file's bytes and the fitted bitmap
// beside it. 4:4:4 progressive pictures are taken up to about 67 MP.
constexpr long kMaxLibraryMemory = 384L << 20;

// Scans one file may have. Encoders write 1 to 4 scans for sequential files
// and about 10 for progressive ones (libjpeg's standard script has 10 for
// colour, 6 for grey; Photoshop offers 3 to 5; optimising encoders stay
// within a few dozen). Every scan walks the whole coefficient buffer, so a
// file of thousands of empty scans takes seconds to minutes; 500 is 50 times
// what a real file has.
constexpr int kMaxScans = 500;

// Pixels one picture may have. A file's header may claim 65500 x 65500
// with no data behind it, and the library then "decodes" 4.3 G filled pixels
// (24 s and more). 2^28 (268 M, e.g. 16384 x 16384) is above every camera
// sensor (the largest medium-format backs give 151 M) and 2.8 times a
// 12000 x 8000 photo, and bounds a file that passes to about 1.2 s of
// decoding in colour (4.5 ns a pixel) and 2.6 s in grey (the 236-level
// dither costs 10 ns a pixel) on one core of a current desktop, during which
// the decode can be cancelled. Larger files are refused before any pixel is
// decoded.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Threads for one parallel decode; beyond this the stripes' overlap rows and
// the memory bandwidth eat the gain.
constexpr unsigned kMaxDecodeThreads = 16;
// Pictures below this many pixels decode on one thread when the caller lets
// the reader choose: starting threads costs more than they save.
constexpr uint64_t kMinParallelPixels = uint64_t{1} << 20;
// A file is read whole for a parallel decode only up to this size.
constexpr int64_t kMaxWholeFileBytes = int64_t{256} << 20;

// ----------------------------------------------------------- error handling

// The library reports a fatal error by calling error_exit, which must not
// return. It jumps back to the setjmp in Guarded; no C++ exception ever
// passes through the library's C frames. The progress monitor leaves the
// same way when the decode is to stop.
struct ErrorManager {
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  const std::atomic<bool>* cancel;  // the caller's flag
  const std::atomic<bool>* halt;    // raised when a sibling stripe failed
  bool cancelled;                   // the jump was a stop, not an error
};

void FatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

bool StopRequested(const ErrorManager& err) {
  return (err.cancel && err.cancel->load(std::memory_order_relaxed)) ||
         (err.halt && err.halt->load(std::memory_order_relaxed));
}

[[noreturn]] void Stop(ErrorManager& err) {
  err.cancelled = true;
  std::longjmp(err.jump, 1);
}

// Called by the library per call of jpeg_read_scanlines and, while it takes
// in the scans of a multi-scan file, per row of MCUs of each scan.
void MonitorProgress(j_common_ptr cinfo) {
  ReportProgress();  // for the shell's busy pointer
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (StopRequested(*err)) Stop(*err);
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    // The library's own number for a scan sequence it won't take.
    err->pub.msg_code = JERR_BAD_SCAN_SCRIPT;
    err->pub.msg_parm.i[0] = kMaxScans + 1;
    std::longjmp(err->jump, 1);
  }
}
void IgnoreMessage(j_common_ptr, int) {}  // warnings and trace messages
void IgnoreOutput(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = FatalError;
  err.pub.emit_message = IgnoreMessage;
  err.pub.output_message = IgnoreOutput;
}

// Runs `step` with the library's fatal errors caught. Returns false when one
// stopped it. Neither this frame nor any step holds an object with a
// destructor, so the longjmp skips nothing that needs cleaning up.
bool Guarded(ErrorManager& err, void (*step)(void*), void* arg) {
  if (setjmp(err.jump)) return false;
  step(arg);
  return true;
}

// ---------------------------------------------------------------- file source

// A source manager over TFileStream: the file is read in 64 KiB pieces, and
// whole only for a parallel decode. A read failure counts as the end of the
// file, as in the library's own stdio source.
struct FileSource {
  jpeg_source_mgr pub;
  TFileStream* stream;
  bool startOfFile;
  JOCTET buffer[65536];
};

void InitFileSource(j_decompress_ptr cinfo) {
  reinterpret_cast<FileSource*>(cinfo->src)->startOfFile = true;
}

size_t ReadSome(TStream& stream, void* buffer, size_t size) noexcept {
  try {
    return stream.Read(buffer, size);
  } catch (...) {
    return 0;
  }
}

boolean FillFileBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  size_t n = ReadSome(*src->stream, src->buffer, sizeof src->buffer);
  if (n == 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // An inserted end-of-image marker: a file cut short decodes as far as it goes.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  src->startOfFile = false;
  return TRUE;
}

void SkipFileData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  auto left = static_cast<size_t>(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    FillFileBuffer(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

void TermFileSource(j_decompress_ptr) {}

// ------------------------------------------------------------- stripe source

// A source manager over the pieces of a stripe file, read in place. Past the
// last piece it inserts an end-of-image marker, as the memory source does.
struct PieceSource {
  jpeg_source_mgr pub;
  const jpegstripes::Plan::Piece* pieces;
  size_t count;
  size_t next;
};

void InitPieceSource(j_decompress_ptr) {}

boolean FillPieceBuffer(j_decompress_ptr cinfo) {
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
  while (src->next < src->count && src->pieces[src->next].size == 0) ++src->next;
  if (src->next == src->count) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = src->pieces[src->next].data;
  src->pub.bytes_in_buffer = src->pieces[src->next].size;
  ++src->next;
  return TRUE;
}

void SkipPieceData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  auto left = static_cast<size_t>(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    FillPieceBuffer(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

// ------------------------------------------------------------------- decoder

// Owns the library's decompressor; destroyed however the load ends.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};

  Decompressor(const std::atomic<bool>* cancel, const std::atomic<bool>* halt) {
    cinfo.err = &err.pub;
    InstallErrorManager(err);
    err.progress.progress_monitor = MonitorProgress;
    err.cancel = cancel;
    err.halt = halt;
    err.cancelled = false;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  void Run(void (*step)(void*), void* arg) {
    if (Guarded(err, step, arg)) return;
    if (err.cancelled) throw EDecodeCancelled();
    throw EJPEG(err.pub.msg_code);
  }
};

void CreateStep(void* p) {
  auto* cinfo = static_cast<j_decompress_ptr>(p);
  // jpeg_create_decompress clears the struct but keeps the error manager.
  jpeg_create_decompress(cinfo);
  cinfo->progress = &reinterpret_cast<ErrorManager*>(cinfo->err)->progress;
  cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
}

struct MemorySourceArgs {
  j_decompress_ptr cinfo;
  const uint8_t* data;
  size_t size;
};

void MemorySourceStep(void* p) {
  auto* a = static_cast<MemorySourceArgs*>(p);
  // Refuses an empty buffer with "empty input file".
  jpeg_mem_src(a->cinfo, a->data, static_cast<unsigned long>(a->size));
}

struct FileSourceArgs {
  j_decompress_ptr cinfo;
  TFileStream* stream;
};

void FileSourceStep(void* p) {
  auto* a = static_cast<FileSourceArgs*>(p);
  j_common_ptr common = reinterpret_cast<j_common_ptr>(a->cinfo);
  auto* src = static_cast<FileSource*>(
      (*a->cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(FileSource)));
  src->pub.init_source = InitFileSource;
  src->pub.fill_input_buffer = FillFileBuffer;
  src->pub.skip_input_data = SkipFileData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermFileSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->stream = a->stream;
  src->startOfFile = true;
  a->cinfo->src = &src->pub;
}

struct PieceSourceArgs {
  j_decompress_ptr cinfo;
  const std::vector<jpegstripes::Plan::Piece>* pieces;
};

void PieceSourceStep(void* p) {
  auto* a = static_cast<PieceSourceArgs*>(p);
  j_common_ptr common = reinterpret_cast<j_common_ptr>(a->cinfo);
  auto* src = static_cast<PieceSource*>(
      (*a->cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(PieceSource)));
  src->pub.init_source = InitPieceSource;
  src->pub.fill_input_buffer = FillPieceBuffer;
  src->pub.skip_input_data = SkipPieceData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermFileSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->pieces = a->pieces->data();
  src->count = a->pieces->size();
  src->next = 0;
  a->cinfo->src = &src->pub;
}

void ReadHeaderStep(void* p) { jpeg_read_header(static_cast<j_decompress_ptr>(p), TRUE); }

void StartStep(void* p) {
  auto* cinfo = static_cast<j_decompress_ptr>(p);
  cinfo->scale_num = 1;
  cinfo->scale_denom = 1;
  cinfo->dct_method = JDCT_FLOAT;
  cinfo->do_block_smoothing = TRUE;
  cinfo->buffered_image = FALSE;
  if (cinfo->num_components == 1) {
    // Greyscale pictures are held as 8-bit palette pictures of 236 levels.
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 236;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->two_pass_quantize = FALSE;
  }
  jpeg_start_decompress(cinfo);
}

void FinishStep(void* p) { jpeg_finish_decompress(static_cast<j_decompress_ptr>(p)); }

enum class RowKind { Rgb, Indexed, Cmyk, AdobeCmyk };

// What the scanline loop needs; plain data, so it may sit under the setjmp.
// The library's row r is picture row r + rowOffset; rows before keepFirst
// are read and dropped, reading stops at row stopAt.
struct ScanJob {
  j_decompress_ptr cinfo;
  ErrorManager* err;
  RowSampler* sampler;
  RowKind kind;
  JSAMPROW rows[16];
  int rowCount;
  uint8_t* rgb;  // one converted row, for four-component files
  const uint32_t* palette;
  int paletteSize;
  int rowOffset;
  int keepFirst;
  int stopAt;
};

// Four-component rows to (red, green, blue). Files with an Adobe marker hold
// inverted inks (255 is no ink), as Photoshop writes them; others plain inks.
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, int width, bool inverted) noexcept {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
    }
    rgb[0] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

void DeliverRow(ScanJob& job, int sy, const uint8_t* row) noexcept {
  RowSampler& s = *job.sampler;
  if (!s.Needs(sy)) return;
  switch (job.kind) {
    case RowKind::Rgb: s.PutRgbRow(sy, row); break;
    case RowKind::Indexed: s.PutIndexedRow(sy, row, job.palette, job.paletteSize); break;
    case RowKind::Cmyk:
    case RowKind::AdobeCmyk:
      CmykToRgb(row, job.rgb, s.SourceWidth(), job.kind == RowKind::AdobeCmyk);
      s.PutRgbRow(sy, job.rgb);
      break;
  }
}

void ScanStep(void* p) {
  auto* job = static_cast<ScanJob*>(p);
  j_decompress_ptr cinfo = job->cinfo;
  const auto stopAt = static_cast<JDIMENSION>(job->stopAt);
  while (cinfo->output_scanline < stopAt) {
    if (StopRequested(*job->err)) Stop(*job->err);
    const int first = static_cast<int>(cinfo->output_scanline);
    const auto want = std::min(static_cast<JDIMENSION>(job->rowCount), stopAt - cinfo->output_scanline);
    const auto got = static_cast<int>(jpeg_read_scanlines(cinfo, job->rows, want));
    for (int i = 0; i < got; ++i) {
      const int sy = first + i + job->rowOffset;
      if (sy >= job->keepFirst) DeliverRow(*job, sy, job->rows[i]);
    }
  }
}

// The buffers behind a ScanJob.
struct RowBuffers {
  std::vector<uint8_t> rows;
  std::vector<uint8_t> rgb;
  uint32_t palette[256] = {};
};

// Fills in the job for a started decompressor: how its rows become pixels,
// and a few rows to read per call (which keeps the library's per-call cost
// low).
void PrepareJob(Decompressor& d, RowSampler& sampler, ScanJob& job, RowBuffers& buffers) {
  j_decompress_ptr cinfo = &d.cinfo;
  job = ScanJob{};
  job.cinfo = cinfo;
  job.err = &d.err;
  job.sampler = &sampler;
  job.stopAt = static_cast<int>(cinfo->output_height);
  const int components = cinfo->out_color_components;
  if (cinfo->quantize_colors) {
    job.kind = RowKind::Indexed;
    job.paletteSize = cinfo->actual_number_of_colors;
    for (int i = 0; i < job.paletteSize && i < 256; ++i) {
      const uint32_t r = cinfo->colormap[0][i];
      const uint32_t g = components >= 3 ? cinfo->colormap[1][i] : r;
      const uint32_t b = components >= 3 ? cinfo->colormap[2][i] : r;
      buffers.palette[i] = (r << 16) | (g << 8) | b;
    }
    job.palette = buffers.palette;
  } else if (cinfo->out_color_space == JCS_RGB && components == 3) {
    job.kind = RowKind::Rgb;
  } else if (cinfo->out_color_space == JCS_CMYK && components == 4) {
    job.kind = cinfo->saw_Adobe_marker ? RowKind::AdobeCmyk : RowKind::Cmyk;
  } else {
    // Two-component or otherwise unknown colour spaces: nothing to show.
    throw EJPEG(JERR_CONVERSION_NOTIMPL);
  }

  const auto rowBytes = CheckedMul(cinfo->output_width, static_cast<size_t>(components));
  if (!rowBytes) throw EOutOfMemory();
  job.rowCount = static_cast<int>(std::size(job.rows));
  buffers.rows.resize(*rowBytes * job.rowCount);
  for (int i = 0; i < job.rowCount; ++i) job.rows[i] = buffers.rows.data() + *rowBytes * i;
  if (job.kind == RowKind::Cmyk || job.kind == RowKind::AdobeCmyk) {
    buffers.rgb.resize(static_cast<size_t>(cinfo->output_width) * 3);
    job.rgb = buffers.rgb.data();
  }
}

// Starts a decompressor whose header has been read and streams its rows
// into the sampler.
void DecodeRows(Decompressor& d, RowSampler& sampler) {
  d.Run(StartStep, &d.cinfo);
  ScanJob job;
  RowBuffers buffers;
  PrepareJob(d, sampler, job, buffers);
  d.Run(ScanStep, &job);
  d.Run(FinishStep, &d.cinfo);
}

void ReadHeaderFromMemory(Decompressor& d, const uint8_t* data, size_t size) {
  d.Run(CreateStep, &d.cinfo);
  MemorySourceArgs args{&d.cinfo, data, size};
  d.Run(MemorySourceStep, &args);
  d.Run(ReadHeaderStep, &d.cinfo);
}

// ---------------------------------------------------------- parallel decode

// Cores this process may run on: its affinity mask, which
// hardware_concurrency ignores (under taskset -c 0 it still counts all).
unsigned AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Threads a decode of this file may use, 1 when it must run as one.
// Only single-scan sequential Huffman colour files can be cut; greyscale
// files go through the library's dithering quantiser, whose error diffusion
// runs down the whole picture in order.
unsigned ParallelThreads(const jpeg_decompress_struct& c, const DecodeOptions& options) {
  if (options.threads == 1 || c.progressive_mode || c.arith_code || c.comps_in_scan != c.num_components ||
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
    n = AllowedCores();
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

// One stripe on one thread: its own file, its own decompressor. Rows land in
// the shared sampler, each stripe in rows no other stripe touches. The plan
// is a jpegstripes::Plan or a jpegsync::Plan.
template <class StripePlan>
void DecodeStripe(const StripePlan& plan, size_t i, RowSampler& sampler, const DecodeOptions& options,
                  const std::atomic<bool>* halt) {
  const jpegstripes::Stripe& s = plan.Stripes()[i];
  const std::vector<uint8_t> header = plan.Header(i);
  const std::vector<jpegstripes::Plan::Piece> pieces = plan.Pieces(i, header);
  Decompressor d(options.cancel, halt);
  d.Run(CreateStep, &d.cinfo);
  PieceSourceArgs args{&d.cinfo, &pieces};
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
}

// Decodes the stripes side by side. False when a stripe hit a library error,
// so that the caller decodes the file as one; each row of the target is then
// written again.
template <class StripePlan>
bool DecodeStripes(const StripePlan& plan, RowSampler& sampler, const DecodeOptions& options) {
  const size_t n = plan.Stripes().size();
  std::atomic<bool> halt{false};
  std::vector<std::exception_ptr> errors(n);
  auto run = [&](size_t i) {
    try {
      DecodeStripe(plan, i, sampler, options, &halt);
    } catch (...) {
      errors[i] = std::current_exception();
      halt.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  bool started = true;
  try {
    for (size_t i = 1; i < n; ++i) threads.emplace_back(run, i);
  } catch (const std::system_error&) {
    started = false;  // no more threads to be had: decode as one
    halt.store(true);
  }
  if (started) run(0);
  for (std::thread& t : threads) t.join();
  if (options.cancel && options.cancel->load()) throw EDecodeCancelled();
  if (!started) return false;
  for (const std::exception_ptr& e : errors) {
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

// Whole-file bytes for a parallel decode of a file being streamed, or
// nothing (a very large file stays streamed). Once the stream has been
// rewound, what it yields up to its end (or a read failure, which counts as
// the end, as for the source manager) is the file.
std::optional<std::vector<uint8_t>> ReadWhole(TFileStream& stream) {
  const int64_t size = stream.Size();
  if (size <= 0 || size > kMaxWholeFileBytes) return std::nullopt;
  if (!stream.Rewind()) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() >= static_cast<size_t>(kMaxWholeFileBytes)) break;
      bytes.resize(std::min(bytes.size() + 65536, static_cast<size_t>(kMaxWholeFileBytes)));
    }
    const size_t n = ReadSome(stream, bytes.data() + done, bytes.size() - done);
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  return bytes;
}

// ------------------------------------------------------------------ decode

// Everything after the source manager is in place: the one path for files
// and memory. `data` holds the whole file when it is in memory; otherwise
// `stream` is the file the source manager reads.
Bitmap Decode(Decompressor& d, const TargetChooser& choose, PixelFormat format, const DecodeOptions& options,
              const uint8_t* data, size_t size, TFileStream* stream) {
  j_decompress_ptr cinfo = &d.cinfo;
  d.Run(ReadHeaderStep, cinfo);

  const int width = static_cast<int>(cinfo->image_width);
  const int height = static_cast<int>(cinfo->image_height);
  const PictureSize want = choose(width, height);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) throw EJPEG(JERR_IMAGE_TOO_BIG);
  Bitmap target(want.width, want.height, format);
  RowSampler sampler(target, width, height);

  if (const unsigned threads = ParallelThreads(*cinfo, options); threads > 1) {
    std::optional<std::vector<uint8_t>> whole;
    if (!data && stream && (whole = ReadWhole(*stream))) {
      data = whole->data();
      size = whole->size();
    }
    bool cut = false;
    if (data) {
      // Restart markers cut the file where they stand; without them the
      // parse finds where the rows start.
      if (auto plan = jpegstripes::Plan::Make(data, size, GeometryOf(*cinfo), static_cast<int>(threads))) {
        cut = true;
        if (DecodeStripes(*plan, sampler, options)) return target;
      } else if (auto synced = jpegsync::Plan::Make(data, size, GeometryOf(*cinfo), static_cast<int>(threads),
                                                    options.cancel)) {
        cut = true;
        if (DecodeStripes(*synced, sampler, options)) return target;
      }
    }
    if (cut) {
      // A stripe failed: the whole file, as one, decides what is shown.
      Decompressor asOne(options.cancel, nullptr);
      ReadHeaderFromMemory(asOne, data, size);
      DecodeRows(asOne, sampler);
      return target;
    }
    if (whole) {
      // The stream has been read to its end; go on from the bytes.
      Decompressor again(options.cancel, nullptr);
      ReadHeaderFromMemory(again, data, size);
      DecodeRows(again, sampler);
      return target;
    }
  }
  DecodeRows(d, sampler);
  return target;
}

// ------------------------------------------------------------------- encoder

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  // jpeg_mem_dest writes into `buffer`; should the picture not fit, the
  // library moves to a larger buffer of its own, which `out` then names.
  unsigned char* buffer = nullptr;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;

  Compressor() { cinfo.err = &err.pub; InstallErrorManager(err); }
  ~Compressor() {
    jpeg_destroy_compress(&cinfo);
    if (out != buffer) std::free(out);
    std::free(buffer);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void Run(void (*step)(void*), void* arg) {
    if (!Guarded(err, step, arg)) throw EJPEG(err.pub.msg_code);
  }
};

struct EncodeJob {
  Compressor* c;
  const Bitmap* picture;
  unsigned long bufferSize;
};

void EncodeStep(void* p) {
  auto* job = static_cast<EncodeJob*>(p);
  j_compress_ptr cinfo = &job->c->cinfo;
  const Bitmap& pic = *job->picture;
  jpeg_create_compress(cinfo);
  job->c->out = job->c->buffer;
  job->c->outSize = job->bufferSize;
  jpeg_mem_dest(cinfo, &job->c->out, &job->c->outSize);
  cinfo->image_width = static_cast<JDIMENSION>(pic.Width());
  cinfo->image_height = static_cast<JDIMENSION>(pic.Height());
  // The encoder reads blue, green, red (and the unused byte) as they are held.
  if (pic.Format() == PixelFormat::Bgr24) {
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
  } else {
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;
  }
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, 90, TRUE);
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // The library only reads the row; the cast drops const for its interface.
    JSAMPROW row = const_cast<JSAMPROW>(pic.ScanLine(static_cast<int>(cinfo->next_scanline)));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
}

}  // namespace

Bitmap LoadJpegFitted(const std::string& path, const TargetChooser& choose, PixelFormat format,
                      const DecodeOptions& options) {
  TFileStream stream(path, TFileStream::Mode::OpenReadExclusive);
  return LoadJpegFitted(stream, choose, format, options);
}

Bitmap LoadJpegFitted(TFileStream& stream, const TargetChooser& choose, PixelFormat format,
                      const DecodeOptions& options) {
  Decompressor d(options.cancel, nullptr);
  d.Run(CreateStep, &d.cinfo);
  FileSourceArgs args{&d.cinfo, &stream};
  d.Run(FileSourceStep, &args);
  return Decode(d, choose, format, options, nullptr, 0, &stream);
}

Bitmap DecodeJpegFitted(const uint8_t* data, size_t size, const TargetChooser& choose, PixelFormat format,
                        const DecodeOptions& options) {
  Decompressor d(options.cancel, nullptr);
  d.Run(CreateStep, &d.cinfo);
  MemorySourceArgs args{&d.cinfo, data, size};
  d.Run(MemorySourceStep, &args);
  return Decode(d, choose, format, options, data, size, nullptr);
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& picture) {
  Compressor c;
  // Room for three bytes a pixel (far more than quality 90 makes) saves the
  // library's grow-and-copy; the pages past the end are never touched.
  constexpr size_t kMaxStart = size_t{256} << 20;
  const size_t padded = static_cast<size_t>(picture.Width() + 16) * static_cast<size_t>(picture.Height() + 16);
  const size_t start = std::min(padded * 3 + 65536, kMaxStart);
  c.buffer = static_cast<unsigned char*>(std::malloc(start));
  if (!c.buffer) throw EOutOfMemory();
  EncodeJob job{&c, &picture, static_cast<unsigned long>(start)};
  c.Run(EncodeStep, &job);
  return std::vector<uint8_t>(c.out, c.out + c.outSize);
}

}  // namespace mivrel
