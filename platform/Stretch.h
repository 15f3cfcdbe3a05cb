// Nearest-neighbour stretching. Each target pixel takes exactly one source
// pixel, sampled at pixel centres: target index t of n takes source index
// floor((2t + 1) * sourceN / (2n)). Rows and columns are dropped when
// shrinking and repeated when enlarging; nothing is filtered.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace mivrel {

inline int SampleIndex(int t, int targetN, int sourceN) {
  return static_cast<int>((2 * static_cast<int64_t>(t) + 1) * sourceN / (2 * static_cast<int64_t>(targetN)));
}

// Streams source rows into a target bitmap. Decoders hand over rows in any
// order; each row is written into every target row that samples it, so the
// full-size picture is never held.
class RowSampler {
 public:
  RowSampler(Bitmap& target, int sourceWidth, int sourceHeight);

  int SourceWidth() const { return srcW_; }
  int SourceHeight() const { return srcH_; }
  // Whether any target row samples source row sy.
  bool Needs(int sy) const;
  // Source rows that some target row samples, ascending, each once.
  const std::vector<int>& NeededRows() const { return neededRows_; }
  // Source column sampled by target column tx.
  int ColumnOf(int tx) const { return colOf_[tx]; }

  // A row of (blue, green, red) pixels, 3 or 4 bytes each.
  void PutRow(int sy, const uint8_t* row, int bytesPerPixel);
  // A row of palette indices (one byte each) with a palette of 0x00RRGGBB.
  void PutIndexedRow(int sy, const uint8_t* indices, const uint32_t* palette, int paletteSize);
  // A row of (red, green, blue) pixels, as some decoders deliver them.
  void PutRgbRow(int sy, const uint8_t* row);

 private:
  template <class PixelFn>
  void Emit(int sy, PixelFn pixel);

  Bitmap& target_;
  int srcW_, srcH_;
  std::vector<int> colOf_;         // source column per target column
  std::vector<int> firstRow_;      // first target row per source row, -1 if none
  std::vector<int> rowCount_;      // how many target rows sample it
  std::vector<int> neededRows_;
};

// Stretches a whole bitmap into a target of any size.
void StretchInto(Bitmap& target, const Bitmap& source);

}  // namespace mivrel
