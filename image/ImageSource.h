// What the picture readers share: once a reader knows the source's size it
// asks the caller for the target size, then streams the picture straight
// into a target of that size, so the full-size picture is never held.
#pragma once

#include <atomic>
#include <functional>

namespace mivrel {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Called once, with the source's width and height, before any pixel is
// decoded. Returns the target size (the source size for a full decode). It
// may throw to abandon the load (for example on a 0 by 0 picture).
using TargetChooser = std::function<PictureSize(int sourceWidth, int sourceHeight)>;

// How a reader may run one decode. The defaults decode to the end, using the
// machine's cores where the file allows it.
struct DecodeOptions {
  // When set, the reader polls it (every few rows, and every row of MCUs
  // as a progressive file's scans are taken in) and once it reads true
  // abandons the decode with EDecodeCancelled. Typically raised by another
  // thread.
  const std::atomic<bool>* cancel = nullptr;
  // Threads one decode may use: 0 lets the reader choose by the machine and
  // the picture, 1 decodes on the calling thread alone, n uses at most n.
  int threads = 0;
};

inline PictureSize FullSize(int w, int h) { return {w, h}; }

}  // namespace mivrel
