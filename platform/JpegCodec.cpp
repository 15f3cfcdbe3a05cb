#include "platform/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <iterator>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/CheckedSize.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Progress.h"
#include "platform/Stretch.h"

namespace mivrel {

namespace {

// The library reports a fatal error by calling error_exit, which must not
// return. It jumps back to the setjmp in Guarded; no C++ exception ever
// passes through the library's C frames.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void FatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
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

// Whatever the library may allocate for one picture (the coefficient buffer
// of a progressive file is the big one). Past it the library fails with
// "backing store not supported" instead of the process running out.
constexpr long kMaxLibraryMemory = static_cast<long>(Bitmap::kMaxBytes);

// ---------------------------------------------------------------- file source

// A source manager over TFileStream: the file is read in 64 KiB pieces, never
// whole. A read failure counts as the end of the file, as in the library's
// own stdio source.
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

// ------------------------------------------------------------------- decoder

// Owns the library's decompressor; destroyed however the load ends.
// libjpeg calls this every so many rows and during each pass over a
// progressive file's data.
void MonitorProgress(j_common_ptr) { ReportProgress(); }

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};

  Decompressor() { cinfo.err = &err.pub; InstallErrorManager(err); }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  void Run(void (*step)(void*), void* arg) {
    if (!Guarded(err, step, arg)) throw EJPEG(err.pub.msg_code);
  }
};

void CreateStep(void* p) {
  auto* d = static_cast<Decompressor*>(p);
  jpeg_create_decompress(&d->cinfo);
  d->cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
  d->progress.progress_monitor = MonitorProgress;
  d->cinfo.progress = &d->progress;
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
struct ScanJob {
  j_decompress_ptr cinfo;
  RowSampler* sampler;
  RowKind kind;
  JSAMPROW rows[16];
  int rowCount;
  uint8_t* rgb;  // one converted row, for four-component files
  const uint32_t* palette;
  int paletteSize;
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
  while (cinfo->output_scanline < cinfo->output_height) {
    const int first = static_cast<int>(cinfo->output_scanline);
    const auto got = static_cast<int>(
        jpeg_read_scanlines(cinfo, job->rows, static_cast<JDIMENSION>(job->rowCount)));
    for (int i = 0; i < got; ++i) DeliverRow(*job, first + i, job->rows[i]);
  }
}

// Everything after the source manager is in place: the one path for files
// and memory.
Bitmap Decode(Decompressor& d, const TargetChooser& choose, PixelFormat format) {
  j_decompress_ptr cinfo = &d.cinfo;
  d.Run(ReadHeaderStep, cinfo);

  const int width = static_cast<int>(cinfo->image_width);
  const int height = static_cast<int>(cinfo->image_height);
  const PictureSize size = choose(width, height);
  Bitmap target(size.width, size.height, format);
  RowSampler sampler(target, width, height);

  d.Run(StartStep, cinfo);

  ScanJob job{};
  job.cinfo = cinfo;
  job.sampler = &sampler;
  uint32_t palette[256] = {};
  const int components = cinfo->out_color_components;
  if (cinfo->quantize_colors) {
    job.kind = RowKind::Indexed;
    job.paletteSize = cinfo->actual_number_of_colors;
    for (int i = 0; i < job.paletteSize && i < 256; ++i) {
      const uint32_t r = cinfo->colormap[0][i];
      const uint32_t g = components >= 3 ? cinfo->colormap[1][i] : r;
      const uint32_t b = components >= 3 ? cinfo->colormap[2][i] : r;
      palette[i] = (r << 16) | (g << 8) | b;
    }
    job.palette = palette;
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
  // A few rows per call keeps the per-call cost of the library low.
  job.rowCount = static_cast<int>(std::size(job.rows));
  std::vector<uint8_t> rowBuffer(*rowBytes * job.rowCount);
  for (int i = 0; i < job.rowCount; ++i) job.rows[i] = rowBuffer.data() + *rowBytes * i;
  std::vector<uint8_t> rgb;
  if (job.kind == RowKind::Cmyk || job.kind == RowKind::AdobeCmyk) {
    rgb.resize(static_cast<size_t>(cinfo->output_width) * 3);
    job.rgb = rgb.data();
  }

  d.Run(ScanStep, &job);
  d.Run(FinishStep, cinfo);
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

Bitmap LoadJpegFitted(const std::string& path, const TargetChooser& choose, PixelFormat format) {
  TFileStream stream(path, TFileStream::Mode::OpenReadExclusive);
  Decompressor d;
  d.Run(CreateStep, &d);
  FileSourceArgs args{&d.cinfo, &stream};
  d.Run(FileSourceStep, &args);
  return Decode(d, choose, format);
}

Bitmap DecodeJpegFitted(const uint8_t* data, size_t size, const TargetChooser& choose,
                        PixelFormat format) {
  Decompressor d;
  d.Run(CreateStep, &d);
  MemorySourceArgs args{&d.cinfo, data, size};
  d.Run(MemorySourceStep, &args);
  return Decode(d, choose, format);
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
