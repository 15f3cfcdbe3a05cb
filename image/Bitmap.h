// In-memory pictures: 24-bit (blue, green, red) and the display's 32-bit
// format (blue, green, red, 0xFF). The fourth byte is always 0xFF, opaque,
// wherever a 32-bit row is made: an alpha-capable surface (native Wayland,
// a compositing X server) reads it as the pixel's opacity. Row 0 is the top
// row as displayed; rows are padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mivrel {

enum class PixelFormat : uint8_t { Bgr24 = 24, Bgrx32 = 32 };

class Bitmap {
 public:
  // Largest pixel buffer the program allocates for one bitmap.
  static constexpr size_t kMaxBytes = size_t{1} << 30;

  Bitmap() = default;
  // Black (32-bit pixels opaque). Throws EOutOfMemory when the size cannot be allocated.
  Bitmap(int width, int height, PixelFormat format);

  // Moving hands the pixels over without copying; copies are explicit.
  Bitmap(Bitmap&&) noexcept;
  Bitmap& operator=(Bitmap&&) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap();

  Bitmap Clone() const;
  Bitmap ConvertedTo(PixelFormat format) const;
  Bitmap ConvertedTo24() const { return ConvertedTo(PixelFormat::Bgr24); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  PixelFormat Format() const { return format_; }
  int BytesPerPixel() const { return format_ == PixelFormat::Bgr24 ? 3 : 4; }
  size_t Stride() const { return stride_; }
  size_t SizeBytes() const { return stride_ * static_cast<size_t>(height_); }

  uint8_t* ScanLine(int y) { return data_.get() + stride_ * static_cast<size_t>(y); }
  const uint8_t* ScanLine(int y) const { return data_.get() + stride_ * static_cast<size_t>(y); }
  uint8_t* Bits() { return data_.get(); }
  const uint8_t* Bits() const { return data_.get(); }

  // Plain copy of a w by h rectangle of `src` (any format) to (dx, dy);
  // parts outside either bitmap are clipped.
  void CopyRect(int dx, int dy, const Bitmap& src, int sx, int sy, int w, int h);

  // A pixel as 0xRRGGBB, for tests and tools.
  uint32_t PixelRgb(int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Bgrx32;
  size_t stride_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace mivrel
