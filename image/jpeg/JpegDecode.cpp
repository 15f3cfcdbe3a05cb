#include "image/jpeg/JpegDecode.h"

#include <algorithm>
#include <iterator>

#include <jerror.h>

#include "base/CheckedSize.h"
#include "base/Errors.h"
#include "image/ImageErrors.h"
#include "image/jpeg/JpegSources.h"

namespace mivrel::jpeg {

namespace {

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

bool Delivered(const ScanJob& job, int scanline) {
  const int sy = scanline + job.rowOffset;
  return sy >= job.keepFirst && job.sampler->Needs(sy);
}

// How many rows from `first` on no target row samples. The library skips
// them without their colour conversion (and whole iMCU rows without their
// inverse DCT); every other row comes out as it would have. A dithered
// palette picture skips none: its errors run on from each row into the next.
JDIMENSION UnwantedRun(const ScanJob& job, int first) {
  if (job.kind == RowKind::Indexed) return 0;
  int run = 0;
  while (first + run < job.stopAt && !Delivered(job, first + run)) ++run;
  return static_cast<JDIMENSION>(run);
}

}  // namespace

void ScanStep(void* p) {
  auto* job = static_cast<ScanJob*>(p);
  j_decompress_ptr cinfo = job->cinfo;
  const auto stopAt = static_cast<JDIMENSION>(job->stopAt);
  while (cinfo->output_scanline < stopAt) {
    if (StopRequested(*job->err)) Stop(*job->err);
    const int first = static_cast<int>(cinfo->output_scanline);
    if (const JDIMENSION run = UnwantedRun(*job, first); run > 0 && jpeg_skip_scanlines(cinfo, run) > 0) continue;
    auto want = std::min(static_cast<JDIMENSION>(job->rowCount), stopAt - cinfo->output_scanline);
    if (job->kind != RowKind::Indexed) {
      JDIMENSION wanted = 1;
      while (wanted < want && Delivered(*job, first + static_cast<int>(wanted))) ++wanted;
      want = wanted;
    }
    const auto got = static_cast<int>(jpeg_read_scanlines(cinfo, job->rows, want));
    for (int i = 0; i < got; ++i) {
      if (Delivered(*job, first + i)) DeliverRow(*job, first + i + job->rowOffset, job->rows[i]);
    }
  }
}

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
    for (int i = 0; i < job.paletteSize && i < kPaletteEntries; ++i) {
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

}  // namespace mivrel::jpeg
