// Nearest-neighbour stretching. Each target pixel takes exactly one source
// pixel, sampled at pixel centres: target index t of n takes source index
// floor((2t + 1) * sourceN / (2n)). Rows and columns are dropped when
// shrinking and repeated when enlarging; nothing is filtered.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Bitmap.h"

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

// Start of the run of source indices that shrinking merges into target index
// t of n: target t covers sources floor(t * sourceN / n) up to the start of
// target t + 1. Only meaningful when n < sourceN, where no run is empty.
inline int MergedSpanStart(int t, int targetN, int sourceN) {
  return static_cast<int>(static_cast<int64_t>(t) * sourceN / targetN);
}

// Streams a two-colour picture into a target, keeping black: in a direction
// where the target is smaller, a target pixel is black if any source pixel
// merged into it is black; where it is not smaller, centre sampling as above.
// "Black" is the darker of the two colours (by luminance; colour 0 on a tie).
// Rows come in any order; when rows are merged every source row is needed.
class MonoRowSampler {
 public:
  // colour0 and colour1 are 0x00RRGGBB, for pixel values 0 and 1.
  MonoRowSampler(Bitmap& target, int sourceWidth, int sourceHeight, uint32_t colour0, uint32_t colour1);

  int SourceWidth() const { return srcW_; }
  bool Needs(int sy) const;
  const std::vector<int>& NeededRows() const { return neededRows_; }
  // The pixel value (0 or 1) that counts as black.
  int BlackValue() const { return black_; }

  // A row of pixel values, one byte each; any non-zero byte is value 1.
  void PutRow(int sy, const uint8_t* values);

 private:
  Bitmap& target_;
  int srcW_, srcH_;
  uint8_t black_;
  uint32_t colour_[2];
  std::vector<int> colStart_, colEnd_;  // source columns [start, end) per target column
  std::vector<int> firstRow_;           // first target row per source row, -1 if none
  std::vector<int> rowCount_;           // target rows that take it (repeats when enlarging)
  std::vector<char> rowWritten_;        // per target row: some source row already landed
  std::vector<int> neededRows_;
  std::vector<uint8_t> merged_;         // per target column, scratch for one row
};

}  // namespace mivrel
