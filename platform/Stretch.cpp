#include "platform/Stretch.h"

#include <cstring>

namespace mivrel {

RowSampler::RowSampler(Bitmap& target, int sourceWidth, int sourceHeight)
    : target_(target), srcW_(sourceWidth), srcH_(sourceHeight) {
  const int tw = target.Width();
  const int th = target.Height();
  colOf_.resize(tw);
  for (int tx = 0; tx < tw && srcW_ > 0; ++tx) colOf_[tx] = SampleIndex(tx, tw, srcW_);
  // Target rows sampling a source row are contiguous, since the map is monotone.
  const bool any = tw > 0 && th > 0 && srcW_ > 0 && srcH_ > 0;
  firstRow_.assign(any ? static_cast<size_t>(srcH_) : 0, -1);
  rowCount_.assign(firstRow_.size(), 0);
  for (int ty = 0; any && ty < th; ++ty) {
    const int sy = SampleIndex(ty, th, srcH_);
    if (firstRow_[sy] < 0) {
      firstRow_[sy] = ty;
      neededRows_.push_back(sy);
    }
    ++rowCount_[sy];
  }
}

bool RowSampler::Needs(int sy) const {
  return sy >= 0 && sy < static_cast<int>(firstRow_.size()) && firstRow_[sy] >= 0;
}

template <class PixelFn>
void RowSampler::Emit(int sy, PixelFn pixel) {
  if (!Needs(sy)) return;
  const int ty0 = firstRow_[sy];
  const int tw = target_.Width();
  uint8_t* d = target_.ScanLine(ty0);
  if (target_.Format() == PixelFormat::Bgrx32) {
    for (int tx = 0; tx < tw; ++tx, d += 4) {
      pixel(colOf_[tx], d);
      d[3] = 0;
    }
  } else {
    uint8_t px[4];
    for (int tx = 0; tx < tw; ++tx, d += 3) {
      pixel(colOf_[tx], px);
      d[0] = px[0]; d[1] = px[1]; d[2] = px[2];
    }
  }
  const size_t bytes = static_cast<size_t>(tw) * target_.BytesPerPixel();
  for (int k = 1; k < rowCount_[sy]; ++k) std::memcpy(target_.ScanLine(ty0 + k), target_.ScanLine(ty0), bytes);
}

void RowSampler::PutRow(int sy, const uint8_t* row, int bytesPerPixel) {
  Emit(sy, [&](int sx, uint8_t* d) {
    const uint8_t* s = row + static_cast<size_t>(sx) * bytesPerPixel;
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
  });
}

void RowSampler::PutRgbRow(int sy, const uint8_t* row) {
  Emit(sy, [&](int sx, uint8_t* d) {
    const uint8_t* s = row + static_cast<size_t>(sx) * 3;
    d[0] = s[2]; d[1] = s[1]; d[2] = s[0];
  });
}

void RowSampler::PutIndexedRow(int sy, const uint8_t* indices, const uint32_t* palette, int paletteSize) {
  Emit(sy, [&](int sx, uint8_t* d) {
    const int i = indices[sx];
    const uint32_t c = i < paletteSize ? palette[i] : 0;
    d[0] = c & 0xFF; d[1] = (c >> 8) & 0xFF; d[2] = (c >> 16) & 0xFF;
  });
}

void StretchInto(Bitmap& target, const Bitmap& source) {
  if (target.Empty() || source.Empty()) return;
  RowSampler sampler(target, source.Width(), source.Height());
  for (int sy : sampler.NeededRows()) sampler.PutRow(sy, source.ScanLine(sy), source.BytesPerPixel());
}

}  // namespace mivrel
