#include "image/Stretch.h"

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
      d[3] = 0xFF;  // opaque: an alpha-capable surface reads the fourth byte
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

namespace {
int Luminance(uint32_t rgb) {
  return 299 * static_cast<int>((rgb >> 16) & 0xFF) + 587 * static_cast<int>((rgb >> 8) & 0xFF) +
         114 * static_cast<int>(rgb & 0xFF);
}
}  // namespace

MonoRowSampler::MonoRowSampler(Bitmap& target, int sourceWidth, int sourceHeight, uint32_t colour0,
                               uint32_t colour1)
    : target_(target), srcW_(sourceWidth), srcH_(sourceHeight),
      black_(Luminance(colour1) < Luminance(colour0) ? 1 : 0), colour_{colour0, colour1} {
  const int tw = target.Width();
  const int th = target.Height();
  const bool any = tw > 0 && th > 0 && srcW_ > 0 && srcH_ > 0;
  if (!any) return;
  colStart_.resize(tw);
  colEnd_.resize(tw);
  merged_.resize(tw);
  for (int tx = 0; tx < tw; ++tx) {
    if (tw < srcW_) {
      colStart_[tx] = MergedSpanStart(tx, tw, srcW_);
      colEnd_[tx] = MergedSpanStart(tx + 1, tw, srcW_);
    } else {
      colStart_[tx] = SampleIndex(tx, tw, srcW_);
      colEnd_[tx] = colStart_[tx] + 1;
    }
  }
  firstRow_.assign(static_cast<size_t>(srcH_), -1);
  rowCount_.assign(firstRow_.size(), 0);
  rowWritten_.assign(static_cast<size_t>(th), 0);
  if (th < srcH_) {
    // Every source row lands in exactly one target row.
    for (int ty = 0; ty < th; ++ty) {
      const int end = MergedSpanStart(ty + 1, th, srcH_);
      for (int sy = MergedSpanStart(ty, th, srcH_); sy < end; ++sy) {
        firstRow_[sy] = ty;
        rowCount_[sy] = 1;
      }
    }
  } else {
    for (int ty = 0; ty < th; ++ty) {
      const int sy = SampleIndex(ty, th, srcH_);
      if (firstRow_[sy] < 0) firstRow_[sy] = ty;
      ++rowCount_[sy];
    }
  }
  for (int sy = 0; sy < srcH_; ++sy)
    if (firstRow_[sy] >= 0) neededRows_.push_back(sy);
}

bool MonoRowSampler::Needs(int sy) const {
  return sy >= 0 && sy < static_cast<int>(firstRow_.size()) && firstRow_[sy] >= 0;
}

void MonoRowSampler::PutRow(int sy, const uint8_t* values) {
  if (!Needs(sy)) return;
  const int tw = target_.Width();
  for (int tx = 0; tx < tw; ++tx) {
    uint8_t v = black_ ^ 1;
    for (int sx = colStart_[tx]; sx < colEnd_[tx]; ++sx) {
      if ((values[sx] != 0) == (black_ != 0)) {
        v = black_;
        break;
      }
    }
    merged_[tx] = v;
  }
  const int ty0 = firstRow_[sy];
  // A later source row merged into an already written target row can only
  // turn pixels black.
  const bool onlyBlack = rowWritten_[ty0] != 0;
  rowWritten_[ty0] = 1;
  const int bpp = target_.BytesPerPixel();
  uint8_t* d = target_.ScanLine(ty0);
  for (int tx = 0; tx < tw; ++tx, d += bpp) {
    if (onlyBlack && merged_[tx] != black_) continue;
    const uint32_t c = colour_[merged_[tx]];
    d[0] = c & 0xFF; d[1] = (c >> 8) & 0xFF; d[2] = (c >> 16) & 0xFF;
    if (bpp == 4) d[3] = 0xFF;
  }
  const size_t bytes = static_cast<size_t>(tw) * bpp;
  for (int k = 1; k < rowCount_[sy]; ++k) {
    std::memcpy(target_.ScanLine(ty0 + k), target_.ScanLine(ty0), bytes);
    rowWritten_[ty0 + k] = 1;
  }
}

}  // namespace mivrel
