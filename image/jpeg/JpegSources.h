// Where libjpeg reads from: a byte source read in pieces, a buffer in
// memory, or the pieces of a stripe file. Each is installed by a step run
// under Decompressor::Run, after CreateStep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/ByteSource.h"
#include "image/jpeg/JpegMemory.h"
#include "image/jpeg/JpegSetup.h"
#include "image/jpeg/JpegStripes.h"

namespace mivrel::jpeg {

// The file is read from the source's start in pieces of this size.
constexpr size_t kSourcePieceBytes = 65536;
// A file is read whole for a parallel decode only up to this size.
constexpr int64_t kMaxWholeFileBytes = int64_t{256} << 20;

// The source is read in pieces, and whole only for a parallel decode. A read
// failure counts as the end of the file, as in the library's own stdio
// source: a file cut short decodes as far as it goes.
struct ByteSourceArgs {
  j_decompress_ptr cinfo;
  const IByteSource* source;
};
void ByteSourceStep(void* args);

// Refuses an empty buffer with "empty input file".
struct MemorySourceArgs {
  j_decompress_ptr cinfo;
  const uint8_t* data;
  size_t size;
};
void MemorySourceStep(void* args);

// The pieces of a stripe file, read in place; they must outlive the decode.
// After them, what `more` gives, each piece good until the next call, up to
// an empty one; nothing from it sets `failed` and ends the file there.
struct PieceSourceArgs {
  j_decompress_ptr cinfo;
  const std::vector<jpegstripes::Plan::Piece>* pieces;
  std::function<std::optional<jpegstripes::Plan::Piece>()> more = {};
  bool failed = false;
};
void PieceSourceStep(void* args);

// Whole-file bytes for a parallel decode of a file being streamed, or
// nothing (a very large file stays streamed). What the source yields from
// its start up to its end (or a read failure, which counts as the end, as
// for the source manager) is the file.
struct WholeFile {
  Bytes bytes;
  size_t size = 0;
};
std::optional<WholeFile> ReadWhole(const IByteSource& source, unsigned threads);

}  // namespace mivrel::jpeg
