#include "image/bmp/BmpCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "image/bmp/BmpFormat.h"
#include "base/CheckedSize.h"
#include "base/Errors.h"
#include "image/Stretch.h"
#include "image/ImageErrors.h"

namespace mivrel {

namespace {

using bmp::Fault;
using bmp::Plan;

// Exactly n bytes at offset, which the caller has checked lie in the
// source. The size was taken when the file was opened; a file that shrinks
// or fails under us is a read error, not a bad picture.
void ReadExactly(const IByteSource& src, uint64_t offset, uint8_t* buffer, size_t n) {
  if (src.ReadAt(offset, buffer, n) != n) throw EInOutError("ファイル " + src.Name() + " を読み込めません");
}

// Reads a byte at a time from `offset` to the end of the source, a block at a
// time underneath. Next() is -1 at the end.
class SequentialReader {
 public:
  SequentialReader(const IByteSource& src, uint64_t offset) : src_(src), next_(offset) {}
  int Next() {
    if (pos_ == len_) {
      const uint64_t left = src_.Size() - next_;
      if (left == 0) return -1;
      len_ = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf_));
      ReadExactly(src_, next_, buf_, len_);
      next_ += len_;
      pos_ = 0;
    }
    return buf_[pos_++];
  }

 private:
  const IByteSource& src_;
  uint64_t next_;
  uint8_t buf_[65536];
  size_t pos_ = 0, len_ = 0;
};

// Polls the caller's cancel flag; cheap enough to call per row.
class CancelPoll {
 public:
  explicit CancelPoll(const std::atomic<bool>* flag) : flag_(flag) {}
  void operator()() const {
    if (flag_ && flag_->load(std::memory_order_relaxed)) throw EDecodeCancelled();
  }

 private:
  const std::atomic<bool>* flag_;
};

[[noreturn]] void Refuse(Fault fault) { throw EInvalidGraphic(bmp::FaultMessage(fault)); }

// Palette as 0x00RRGGBB, always 256 entries: those past the stated count stay
// 0, so an index beyond the table shows black (as GDI leaves such pixels).
struct Palette {
  uint32_t rgb[bmp::kMaxPaletteEntries] = {};
};

Palette ReadPalette(const IByteSource& src, const Plan& plan) {
  Palette p;
  uint8_t raw[bmp::kMaxPaletteEntries * 4];
  const size_t n = static_cast<size_t>(plan.paletteEntries);
  const size_t step = static_cast<size_t>(plan.paletteEntryBytes);
  ReadExactly(src, plan.paletteOffset, raw, n * step);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = raw + i * step;  // blue, green, red (, reserved)
    p.rgb[i] = static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
  }
  return p;
}

// Unpacks 1- and 4-bit rows into one byte per pixel, high bits first.
void UnpackIndices(const uint8_t* in, int bitCount, int width, uint8_t* out) {
  if (bitCount == 8) {
    std::memcpy(out, in, static_cast<size_t>(width));
  } else if (bitCount == 4) {
    for (int x = 0; x < width; ++x) out[x] = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
  } else {
    for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// A mask field widened to 8 bits; narrower fields are scaled so that their
// largest value is 255 (full white stays white).
uint8_t Widen(uint32_t pixel, const bmp::Channel& ch) {
  if (ch.bits == 0) return 0;
  const uint32_t v = (pixel & ch.mask) >> ch.shift;
  if (ch.bits >= 8) return static_cast<uint8_t>(v >> (ch.bits - 8));
  const uint32_t max = (1u << ch.bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Uncompressed data: reads only the rows the sampler takes, each straight to
// one row buffer, and hands each on through `put(sy, row)`.
template <class Sampler, class Put>
void ForEachNeededRow(const IByteSource& src, const Plan& plan, const Sampler& sampler, const CancelPoll& poll,
                      Put put) {
  std::vector<uint8_t> row(plan.rowBytes);
  for (int sy : sampler.NeededRows()) {
    poll();
    const uint64_t fileRow = plan.topDown ? sy : plan.height - 1 - sy;
    ReadExactly(src, plan.dataOffset + fileRow * plan.rowBytes, row.data(), row.size());
    put(sy, row.data());
  }
}

void DecodeMono(const IByteSource& src, const Plan& plan, const Palette& pal, Bitmap& target,
                const CancelPoll& poll) {
  MonoRowSampler sampler(target, plan.width, plan.height, pal.rgb[0], pal.rgb[1]);
  std::vector<uint8_t> values(static_cast<size_t>(plan.width));
  ForEachNeededRow(src, plan, sampler, poll, [&](int sy, const uint8_t* row) {
    UnpackIndices(row, 1, plan.width, values.data());
    sampler.PutRow(sy, values.data());
  });
}

void DecodeUncompressed(const IByteSource& src, const Plan& plan, const Palette& pal, Bitmap& target,
                        const CancelPoll& poll) {
  RowSampler sampler(target, plan.width, plan.height);
  if (plan.bitCount <= 8) {
    std::vector<uint8_t> indices(static_cast<size_t>(plan.width));
    ForEachNeededRow(src, plan, sampler, poll, [&](int sy, const uint8_t* row) {
      UnpackIndices(row, plan.bitCount, plan.width, indices.data());
      sampler.PutIndexedRow(sy, indices.data(), pal.rgb, bmp::kMaxPaletteEntries);
    });
  } else if (plan.bitCount == 24 || plan.plainBgrx) {
    const int bytes = plan.bitCount / 8;
    ForEachNeededRow(src, plan, sampler, poll, [&](int sy, const uint8_t* row) { sampler.PutRow(sy, row, bytes); });
  } else {
    // Bit fields: only the sampled columns are converted.
    std::vector<uint8_t> bgr(static_cast<size_t>(plan.width) * 3);
    const int bytes = plan.bitCount / 8;
    const int tw = target.Width();
    ForEachNeededRow(src, plan, sampler, poll, [&](int sy, const uint8_t* row) {
      for (int tx = 0; tx < tw; ++tx) {
        const int sx = sampler.ColumnOf(tx);
        const uint8_t* p = row + static_cast<size_t>(sx) * bytes;
        uint32_t px = p[0] | static_cast<uint32_t>(p[1]) << 8;
        if (bytes == 4) px |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        uint8_t* d = bgr.data() + static_cast<size_t>(sx) * 3;
        d[0] = Widen(px, plan.channels[2]);
        d[1] = Widen(px, plan.channels[1]);
        d[2] = Widen(px, plan.channels[0]);
      }
      sampler.PutRow(sy, bgr.data(), 3);
    });
  }
}

// The one-row buffer of (blue, green, red) an RLE decode fills, and where
// the stream stands: column x of row y, rows counted from the bottom.
class RleRows {
 public:
  RleRows(RowSampler& sampler, const Palette& pal, const CancelPoll& poll, int w, int h)
      : sampler_(sampler), pal_(pal), poll_(poll), w_(w), h_(h), row_(static_cast<size_t>(w) * 3, 0) {
    live_ = sampler_.Needs(h_ - 1);
  }
  // Whether pixels put now are seen: the row is one the sampler needs and
  // x lies within it.
  bool Seen() const { return live_ && x_ < w_; }
  void Put(int index) {
    if (Seen()) {
      const uint32_t c = pal_.rgb[index];
      uint8_t* d = row_.data() + static_cast<size_t>(x_) * 3;
      d[0] = c & 0xFF; d[1] = (c >> 8) & 0xFF; d[2] = (c >> 16) & 0xFF;
      dirty_ = true;
    }
    if (x_ < w_) ++x_;
  }
  void Right(int n) { x_ = std::min(x_ + n, w_); }
  void Flush() {
    if (dirty_) {
      sampler_.PutRow(h_ - 1 - y_, row_.data(), 3);
      std::fill(row_.begin(), row_.end(), 0);
      dirty_ = false;
    }
  }
  // Up `n` rows, keeping x; false once past the top.
  bool Up(int n) {
    Flush();
    poll_();
    y_ += n;
    if (y_ >= h_) return false;
    live_ = sampler_.Needs(h_ - 1 - y_);
    return true;
  }
  void LineStart() { x_ = 0; }

 private:
  RowSampler& sampler_;
  const Palette& pal_;
  const CancelPoll& poll_;
  const int w_, h_;
  std::vector<uint8_t> row_;
  int x_ = 0;
  int y_ = 0;
  bool live_ = false;
  bool dirty_ = false;
};

// RLE4 and RLE8, read in order with a one-row buffer of (blue, green, red).
// Rows start at the bottom. Pixels the stream never sets (skipped by a delta,
// or left when a line or the bitmap ends early) are black, as GDI leaves
// them; runs past the right edge are clipped. Data that ends between two
// commands ends the bitmap; data that ends inside a command is refused.
void DecodeRle(const IByteSource& src, const Plan& plan, const Palette& pal, Bitmap& target,
               const CancelPoll& poll) {
  RowSampler sampler(target, plan.width, plan.height);
  RleRows out(sampler, pal, poll, plan.width, plan.height);
  const bool rle4 = plan.compression == bmp::kRle4;
  SequentialReader in(src, plan.dataOffset);
  auto next = [&]() {
    const int b = in.Next();
    if (b < 0) Refuse(Fault::kBrokenRle);
    return b;
  };

  // Commands that move no row (deltas of 0 rows, empty runs) may repeat
  // through a whole file, so the flag is polled by command count as well.
  unsigned commands = 0;
  for (;;) {
    if ((++commands & 0xFFFF) == 0) poll();
    const int count = in.Next();
    if (count < 0) break;
    const int value = next();
    if (count > 0) {
      if (!out.Seen()) {
        out.Right(count);
      } else if (rle4) {
        for (int i = 0; i < count; ++i) out.Put((i & 1) ? value & 0x0F : value >> 4);
      } else {
        for (int i = 0; i < count; ++i) out.Put(value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      if (!out.Up(1)) return;
      out.LineStart();
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta: right, then up
      const int dx = next();
      const int dy = next();
      if (dy > 0 && !out.Up(dy)) return;
      out.Right(dx);
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const int bytes = rle4 ? (value + 1) / 2 : value;
      for (int i = 0; i < bytes; ++i) {
        const int b = next();
        if (rle4) {
          out.Put(b >> 4);
          if (2 * i + 1 < value) out.Put(b & 0x0F);
        } else {
          out.Put(b);
        }
      }
      if (bytes & 1) next();
    }
  }
  out.Flush();
}

Bitmap Decode(const IByteSource& src, const TargetChooser& choose, PixelFormat format,
              const DecodeOptions& options) {
  const CancelPoll poll(options.cancel);
  const uint64_t size = src.Size();
  if (size == 0) {
    choose(0, 0);
    return Bitmap();
  }
  uint8_t head[bmp::kHeadBytes];
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  ReadExactly(src, 0, head, headBytes);
  Plan plan;
  const Fault fault = bmp::MakePlan(bmp::ParseLayout(head, headBytes, size), plan);
  if (fault != Fault::kNone) Refuse(fault);

  const Palette palette = plan.paletteEntries > 0 ? ReadPalette(src, plan) : Palette{};
  const PictureSize want = choose(plan.width, plan.height);
  // A header may state a side of 0: a picture with no pixels.
  if (plan.width == 0 || plan.height == 0) return Bitmap();
  Bitmap target(want.width, want.height, format);
  if (target.Empty()) return target;

  if (plan.compression == bmp::kRle8 || plan.compression == bmp::kRle4) {
    DecodeRle(src, plan, palette, target, poll);
  } else if (plan.bitCount == 1) {
    DecodeMono(src, plan, palette, target, poll);
  } else {
    DecodeUncompressed(src, plan, palette, target, poll);
  }
  return target;
}

void PutU16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}

}  // namespace

Bitmap LoadBmpFitted(const IByteSource& source, const TargetChooser& choose, PixelFormat format,
                     const DecodeOptions& options) {
  return Decode(source, choose, format, options);
}

Bitmap DecodeBmpFitted(const uint8_t* data, size_t size, const TargetChooser& choose, PixelFormat format,
                       const DecodeOptions& options) {
  const TMemorySource src(data, size);
  return Decode(src, choose, format, options);
}

std::vector<uint8_t> EncodeBmp24(const Bitmap& picture) {
  constexpr uint32_t kHeaders = bmp::kFileHeaderBytes + bmp::kInfoHeaderBytes;
  const int w = picture.Width();
  const int h = picture.Height();
  const size_t rowBytes = *PaddedRowBytes(static_cast<size_t>(w), 24);
  const auto image = CheckedMul(rowBytes, static_cast<size_t>(h));
  const auto total = image ? CheckedAdd(*image, kHeaders) : std::nullopt;
  // The size fields are 32 bits; a bitmap is far smaller than that.
  if (!total || *total > UINT32_MAX) throw EOutOfMemory();

  std::vector<uint8_t> out(*total, 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  PutU32(p + 2, static_cast<uint32_t>(*total));
  PutU32(p + 10, kHeaders);
  PutU32(p + 14, bmp::kInfoHeaderBytes);
  PutU32(p + 18, static_cast<uint32_t>(w));
  PutU32(p + 22, static_cast<uint32_t>(h));
  PutU16(p + 26, 1);
  PutU16(p + 28, 24);
  PutU32(p + 34, static_cast<uint32_t>(*image));
  // Compression, resolutions and colour counts stay 0.

  const int bpp = picture.BytesPerPixel();
  for (int y = 0; y < h && w > 0; ++y) {
    const uint8_t* s = picture.ScanLine(h - 1 - y);
    uint8_t* d = p + kHeaders + static_cast<size_t>(y) * rowBytes;
    if (bpp == 3) {
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
    } else {
      // Four bytes a pixel, each store's fourth overwritten by the next
      // pixel; the last pixel's three alone, so no padding byte is touched.
      int x = 0;
      for (; x + 1 < w; ++x, s += 4, d += 3) std::memcpy(d, s, 4);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

}  // namespace mivrel
