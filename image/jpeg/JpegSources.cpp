#include "image/jpeg/JpegSources.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

#include "base/ThreadPool.h"

namespace mivrel::jpeg {

namespace {

// A whole file is read on several threads in pieces of at least this size.
constexpr size_t kParallelReadBytes = size_t{1} << 20;

size_t ReadSome(const IByteSource& source, uint64_t offset, void* buffer, size_t size) noexcept {
  try {
    return source.ReadAt(offset, buffer, size);
  } catch (...) {
    return 0;
  }
}

// Skips by filling: the same for every source that refills through
// fill_input_buffer, whatever it reads from.
void SkipData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  auto left = static_cast<size_t>(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

void NoAction(j_decompress_ptr) {}

// Fills the parts every source sets alike.
void SetUp(jpeg_source_mgr& pub, void (*init)(j_decompress_ptr), boolean (*fill)(j_decompress_ptr)) {
  pub.init_source = init;
  pub.fill_input_buffer = fill;
  pub.skip_input_data = SkipData;
  pub.resync_to_restart = jpeg_resync_to_restart;
  pub.term_source = NoAction;
  pub.bytes_in_buffer = 0;
  pub.next_input_byte = nullptr;
}

template <class Manager>
Manager* Allocate(j_decompress_ptr cinfo) {
  j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
  return static_cast<Manager*>((*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(Manager)));
}

// --------------------------------------------------------------- byte source

struct ByteSourceManager {
  jpeg_source_mgr pub;
  const IByteSource* source;
  uint64_t offset;  // of the next piece
  bool startOfFile;
  JOCTET buffer[kSourcePieceBytes];
};

void InitByteSource(j_decompress_ptr cinfo) {
  reinterpret_cast<ByteSourceManager*>(cinfo->src)->startOfFile = true;
}

boolean FillFromByteSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<ByteSourceManager*>(cinfo->src);
  size_t n = ReadSome(*src->source, src->offset, src->buffer, sizeof src->buffer);
  src->offset += n;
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

// ------------------------------------------------------------- stripe pieces

// Past the last piece it inserts an end-of-image marker, as the memory
// source does.
struct PieceSourceManager {
  jpeg_source_mgr pub;
  const jpegstripes::Plan::Piece* pieces;
  size_t count;
  size_t next;
  PieceSourceArgs* args;
  bool ended;  // `more` has given its last
};

boolean FillFromPieces(j_decompress_ptr cinfo) {
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<PieceSourceManager*>(cinfo->src);
  while (src->next < src->count && src->pieces[src->next].size == 0) ++src->next;
  if (src->next == src->count && src->args->more && !src->ended) {
    const std::optional<jpegstripes::Plan::Piece> piece = src->args->more();
    src->args->failed = !piece;
    if (piece && piece->size) {
      src->pub.next_input_byte = piece->data;
      src->pub.bytes_in_buffer = piece->size;
      return TRUE;
    }
    src->ended = true;
  }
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

}  // namespace

void ByteSourceStep(void* p) {
  auto* a = static_cast<ByteSourceArgs*>(p);
  auto* src = Allocate<ByteSourceManager>(a->cinfo);
  SetUp(src->pub, InitByteSource, FillFromByteSource);
  src->source = a->source;
  src->offset = 0;
  src->startOfFile = true;
  a->cinfo->src = &src->pub;
}

void MemorySourceStep(void* p) {
  auto* a = static_cast<MemorySourceArgs*>(p);
  jpeg_mem_src(a->cinfo, a->data, static_cast<unsigned long>(a->size));
}

void PieceSourceStep(void* p) {
  auto* a = static_cast<PieceSourceArgs*>(p);
  auto* src = Allocate<PieceSourceManager>(a->cinfo);
  SetUp(src->pub, NoAction, FillFromPieces);
  src->pieces = a->pieces->data();
  src->count = a->pieces->size();
  src->next = 0;
  src->args = a;
  src->ended = false;
  a->cinfo->src = &src->pub;
}

std::optional<WholeFile> ReadWhole(const IByteSource& source, unsigned threads) {
  const uint64_t size = source.Size();
  const auto cap = static_cast<size_t>(kMaxWholeFileBytes);
  if (size == 0 || size > cap) return std::nullopt;
  // Read straight into memory nobody has touched: clearing it first, or
  // growing a vector past the size, costs a fresh process more than the read.
  WholeFile whole;
  size_t room = static_cast<size_t>(size);
  whole.bytes = AllocateBytes(room);
  // In pieces side by side: the copy and the new pages' faults shared out.
  // What a short piece leaves is read on below, from its end, in order.
  const size_t pieces = std::clamp<size_t>(room / kParallelReadBytes, 1, 16);
  std::vector<size_t> got(pieces, 0);
  ParallelFor(pieces, threads, [&](size_t k) {
    const size_t from = room * k / pieces, to = room * (k + 1) / pieces;
    size_t n = 0;
    while (from + n < to) {
      const size_t m = ReadSome(source, from + n, whole.bytes.get() + from + n, to - from - n);
      if (m == 0) break;
      n += m;
    }
    got[k] = n;
  });
  for (size_t k = 0; k < pieces; ++k) {
    whole.size += got[k];
    if (got[k] != room * (k + 1) / pieces - room * k / pieces) break;
  }
  for (;;) {
    if (whole.size == room) {
      // The file grew since its size was taken: read on, up to the cap. A
      // small look first, so the usual file is never copied.
      if (room >= cap) break;
      uint8_t probe[4096];
      const size_t n = ReadSome(source, whole.size, probe, std::min(sizeof probe, cap - room));
      if (n == 0) break;
      room = std::min(cap, std::max(room * 2, room + kSourcePieceBytes));
      Bytes grown = AllocateBytes(room);
      std::memcpy(grown.get(), whole.bytes.get(), whole.size);
      std::memcpy(grown.get() + whole.size, probe, n);
      whole.bytes = std::move(grown);
      whole.size += n;
      continue;
    }
    const size_t n = ReadSome(source, whole.size, whole.bytes.get() + whole.size, room - whole.size);
    if (n == 0) break;
    whole.size += n;
  }
  return whole;
}

}  // namespace mivrel::jpeg
