// The one-thread road: a started decompressor's scanlines streamed into the
// target's row sampler. The stripe road runs the same scanline loop over
// each stripe's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Stretch.h"
#include "image/jpeg/JpegSetup.h"

namespace mivrel::jpeg {

// Rows asked of the library per call, which keeps its per-call cost low.
constexpr int kRowsPerRead = 16;

enum class RowKind { Rgb, Indexed, Cmyk, AdobeCmyk };

// What the scanline loop needs; plain data, so it may sit under the setjmp.
// The library's row r is picture row r + rowOffset; rows before keepFirst
// are read and dropped, reading stops at row stopAt.
struct ScanJob {
  j_decompress_ptr cinfo;
  ErrorManager* err;
  RowSampler* sampler;
  RowKind kind;
  JSAMPROW rows[kRowsPerRead];
  int rowCount;
  uint8_t* rgb;  // one converted row, for four-component files
  const uint32_t* palette;
  int paletteSize;
  int rowOffset;
  int keepFirst;
  int stopAt;
};

// Entries of a palette picture's colour map (8-bit indices).
constexpr int kPaletteEntries = 256;

// The buffers behind a ScanJob.
struct RowBuffers {
  std::vector<uint8_t> rows;
  std::vector<uint8_t> rgb;
  uint32_t palette[kPaletteEntries] = {};
};

// Fills in the job for a started decompressor: how its rows become pixels,
// and the row buffers. EJPEG for a colour space there is nothing to show of.
void PrepareJob(Decompressor& d, RowSampler& sampler, ScanJob& job, RowBuffers& buffers);
// The scanline loop on a ScanJob, for Decompressor::Run; polls the stop flags.
void ScanStep(void* job);

// Starts a decompressor whose header has been read and streams its rows
// into the sampler.
void DecodeRows(Decompressor& d, RowSampler& sampler);
// Sets up `d` over a buffer and reads the header.
void ReadHeaderFromMemory(Decompressor& d, const uint8_t* data, size_t size);

}  // namespace mivrel::jpeg
