#include "image/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/CheckedSize.h"
#include "base/Errors.h"

namespace mivrel {

namespace {
// Black in either format; a 32-bit pixel's fourth byte is 0xFF, since a
// surface with alpha takes it as the pixel's opacity. One pass of whole
// words (the buffer is aligned for them), as fast as the zero fill.
void FillBlack(uint8_t* p, size_t bytes, PixelFormat format) {
  if (format != PixelFormat::Bgrx32) {
    std::memset(p, 0, bytes);
    return;
  }
  // Little-endian: the bytes 0, 0, 0, 0xFF.
  std::fill_n(reinterpret_cast<uint32_t*>(p), bytes / 4, 0xFF000000u);
}
}  // namespace

Bitmap::Bitmap(int width, int height, PixelFormat format) : format_(format) {
  if (width < 0 || height < 0) throw EOutOfMemory();
  auto stride = PaddedRowBytes(static_cast<size_t>(width), static_cast<size_t>(format));
  auto bytes = stride ? CheckedMul(*stride, static_cast<size_t>(height)) : std::nullopt;
  if (!bytes || *bytes > kMaxBytes) throw EOutOfMemory();
  if (*bytes > 0) {
    data_.reset(new (std::nothrow) uint8_t[*bytes]);
    if (!data_) throw EOutOfMemory();
    FillBlack(data_.get(), *bytes, format);
  }
  width_ = width;
  height_ = height;
  stride_ = *stride;
}

Bitmap::Bitmap(Bitmap&& o) noexcept
    : width_(o.width_), height_(o.height_), format_(o.format_), stride_(o.stride_),
      data_(std::move(o.data_)) {
  o.width_ = o.height_ = 0;
  o.stride_ = 0;
}

Bitmap& Bitmap::operator=(Bitmap&& o) noexcept {
  if (this != &o) {
    width_ = o.width_;
    height_ = o.height_;
    format_ = o.format_;
    stride_ = o.stride_;
    data_ = std::move(o.data_);
    o.width_ = o.height_ = 0;
    o.stride_ = 0;
  }
  return *this;
}

Bitmap::~Bitmap() = default;

Bitmap Bitmap::Clone() const {
  Bitmap out(width_, height_, format_);
  if (SizeBytes()) std::memcpy(out.data_.get(), data_.get(), SizeBytes());
  return out;
}

Bitmap Bitmap::ConvertedTo(PixelFormat format) const {
  if (format == format_) return Clone();
  Bitmap out(width_, height_, format);
  out.CopyRect(0, 0, *this, 0, 0, width_, height_);
  return out;
}

void Bitmap::CopyRect(int dx, int dy, const Bitmap& src, int sx, int sy, int w, int h) {
  // Clip against both bitmaps.
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min({w, width_ - dx, src.width_ - sx});
  h = std::min({h, height_ - dy, src.height_ - sy});
  if (w <= 0 || h <= 0) return;
  const int sbpp = src.BytesPerPixel();
  const int dbpp = BytesPerPixel();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.ScanLine(sy + y) + static_cast<size_t>(sx) * sbpp;
    uint8_t* d = ScanLine(dy + y) + static_cast<size_t>(dx) * dbpp;
    if (sbpp == dbpp) {
      std::memcpy(d, s, static_cast<size_t>(w) * sbpp);
    } else if (dbpp == 4) {
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 0xFF;
      }
    } else {
      // Four bytes at a time: the fourth is overwritten by the next pixel,
      // so only the last pixel needs the three-byte form.
      int x = 0;
      for (; x + 1 < w; ++x, s += 4, d += 3) std::memcpy(d, s, 4);
      d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
    }
  }
}

uint32_t Bitmap::PixelRgb(int x, int y) const {
  const uint8_t* p = ScanLine(y) + static_cast<size_t>(x) * BytesPerPixel();
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

}  // namespace mivrel
