// What the picture readers share: once a reader knows the source's size it
// asks the caller for the target size, then streams the picture straight
// into a target of that size, so the full-size picture is never held.
#pragma once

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

inline PictureSize FullSize(int w, int h) { return {w, h}; }

}  // namespace mivrel
