// Loading one slide from a file: the decoder chosen by name, the fit rule,
// the stretch. Shared by the window's slide loader and the tool.
#pragma once

#include <functional>
#include <string>

#include "platform/Bitmap.h"

namespace mivrel {

struct LoadedSlide {
  int sourceWidth = 0;
  int sourceHeight = 0;
  Bitmap picture;  // fitted size, display format
};

// Decodes `path` (".BMP" by name takes the BMP reader, anything else the
// JPEG reader) and stretches it to the fitted size for the panel.
// `onSourceSize` is called with the source's size as soon as it is known for
// good: after a JPEG header, after a whole BMP file. A picture of width or
// height 0 is an undecodable picture (EInvalidGraphic).
LoadedSlide LoadFittedSlide(const std::string& path, int panelWidth, int panelHeight, bool enlarge,
                            const std::function<void(int, int)>& onSourceSize);

// The file a slide list entry names: in list mode the entry without its
// number, else the entry's name in `folder`.
std::string SlidePathOf(const std::string& entry, bool listMode, const std::string& folder);

// "(1024 x 768)"
std::string SizeText(int width, int height);

// The existence test: the path itself, else each ";"-separated folder of
// `searchDirs` joined with it.
bool SlideFileExists(const std::string& path, const std::string& searchDirs);

}  // namespace mivrel
