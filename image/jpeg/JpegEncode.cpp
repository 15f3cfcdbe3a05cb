#include "image/jpeg/JpegCodec.h"

#include <algorithm>
#include <cstdlib>

#include "base/Errors.h"
#include "image/ImageErrors.h"
#include "image/jpeg/JpegSetup.h"

namespace mivrel {

namespace {

using jpeg::ErrorManager;
using jpeg::Guarded;
using jpeg::InstallErrorManager;

constexpr int kQuality = 90;
// The output buffer starts with room for three bytes a pixel (far more than
// quality 90 makes), which saves the library's grow-and-copy; the pages past
// the end are never touched. Sides are padded to whole MCUs, and the headers
// get room of their own. Past the cap the library grows the buffer itself.
constexpr size_t kStartBytesPerPixel = 3;
constexpr int kMcuPadding = 16;
constexpr size_t kHeaderRoom = 65536;
constexpr size_t kMaxStartBytes = size_t{256} << 20;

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
  jpeg_set_quality(cinfo, kQuality, TRUE);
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

std::vector<uint8_t> EncodeJpeg(const Bitmap& picture) {
  Compressor c;
  const size_t padded = static_cast<size_t>(picture.Width() + kMcuPadding) *
                        static_cast<size_t>(picture.Height() + kMcuPadding);
  const size_t start = std::min(padded * kStartBytesPerPixel + kHeaderRoom, kMaxStartBytes);
  c.buffer = static_cast<unsigned char*>(std::malloc(start));
  if (!c.buffer) throw EOutOfMemory();
  EncodeJob job{&c, &picture, static_cast<unsigned long>(start)};
  c.Run(EncodeStep, &job);
  return std::vector<uint8_t>(c.out, c.out + c.outSize);
}

}  // namespace mivrel
