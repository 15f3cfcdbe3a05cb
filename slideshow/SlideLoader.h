// Loading one slide from a file: the decoder chosen by name, the fit rule,
// the stretch. Shared by the window's slide loader and the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <atomic>

#include "image/Bitmap.h"
#include "io/ContentDigest.h"
#include "io/FileStream.h"
#include "image/ImageErrors.h"
#include "image/SlideKind.h"
#include "slideshow/DecodeBudget.h"

namespace mivrel {

struct LoadedSlide {
  int sourceWidth = 0;
  int sourceHeight = 0;
  Bitmap picture;  // fitted size, display format
};

// Decodes `path` (with the reader ReaderForPath picks) and stretches it to the fitted size for the panel.
// `onSourceSize` is called with the source's size as soon as it is known for
// good: after a JPEG header, after a whole BMP file. A picture of width or
// height 0 is an undecodable picture (EInvalidGraphic).
LoadedSlide LoadFittedSlide(const std::string& path, int panelWidth, int panelHeight, bool enlarge,
                            const std::function<void(int, int)>& onSourceSize);

// The reader a slide's name picks (image/SlideKind.h): ".BMP" the BMP
// reader, anything else the JPEG reader.
SlideReader ReaderForPath(const std::string& path);

// Everything besides the file's bytes that decides a fitted picture.
struct FitSettings {
  int panelWidth = 0;
  int panelHeight = 0;
  bool enlarge = false;
  PixelFormat format = PixelFormat::Bgrx32;
  bool operator==(const FitSettings&) const = default;
};

// The outcome of a fitted decode, as a value, so that it can be made on any
// thread and handed to the loader later.
struct FittedDecode {
  // The source's size once known for good (a JPEG's header, a whole BMP).
  bool sizeKnown = false;
  int sourceWidth = 0;
  int sourceHeight = 0;
  Bitmap picture;  // fitted size; empty unless ok()
  // An undecodable picture (EInvalidGraphic or a descendant).
  bool invalidGraphic = false;
  // Any other error (lack of memory, ...), to be raised where it is used.
  std::exception_ptr otherError;
  bool Ok() const { return !invalidGraphic && !otherError; }
};

// The pure rule: the bytes of a file, the reader, the panel, enlargement and
// format to the fitted picture or the decode's error; never throws. The
// same picture and errors as LoadFittedSlide on a file of these bytes.
// `cancel`, when given and set, stops the readers early (EDecodeCancelled,
// an error of its own, not an undecodable picture); a stopped decode's
// outcome is never used.
FittedDecode DecodeFittedSlide(const uint8_t* data, size_t size, SlideReader reader, const FitSettings& settings,
                               const std::atomic<bool>* cancel = nullptr);

// The same, reading the file `in` holds open as the decode goes: for files
// larger than kMaxSlideBytesInMemory, whose bytes are not held.
FittedDecode DecodeFittedFile(TFileStream& in, SlideReader reader, const FitSettings& settings,
                              const std::atomic<bool>* cancel = nullptr);

// Slides up to this size are read whole at the tick (and by the decode
// ahead), so that their bytes can be compared with what was decoded ahead.
// Larger ones are decoded straight from the file, reading only what the
// reader needs, and are not decoded ahead: so one slide's bytes plus the
// JPEG reader's own cap (384 MiB) stay within 512 MB. Camera files,
// 12000 x 8000 ones included, are far smaller.
inline constexpr uint64_t kMaxSlideBytesInMemory = uint64_t{64} << 20;

// A slide's file as the tick reads it: open, and read whole unless it is too
// large to hold, with its digest when a picture decoded ahead may be matched.
struct SlideFile {
  // Opened in place: a file stream cannot be moved.
  template <class Open>
  explicit SlideFile(const Open& open) : in(open()) {}
  TFileStream in;
  bool whole = false;     // `bytes` hold the whole file
  bool digested = false;  // `digest` is their digest
  ByteBuffer bytes;
  DecodeClaim claim;  // the bytes' share of the decode budget, when one was given
  Sha256Digest digest{};
  // Takes the digest of the whole bytes now, unless it is known already.
  void Digest();
};

// The tick's reads of its slide, in their order: the existence test
// (SlideFileExists with `searchDirs`), the open, and the whole-file read for
// a file of at most kMaxSlideBytesInMemory, with its digest when `digest`
// (the digest only tells a picture decoded ahead for these bytes: without
// one to match, it is not taken). Null when the
// existence test fails (nothing is opened then). A deciphered picture
// (`written` given) is opened only if it is still the very file written: a
// link or another file renamed over its name in between is an open error,
// never shown. With a `budget`, the whole read first takes its share of it
// (waiting as a share that must be had does, until `cancel`). Throws what
// the open and the read throw. It touches nothing but the file and the
// budget, so it may run on any thread.
std::shared_ptr<SlideFile> ReadSlideFile(const std::string& path, const FileIdentity* written,
                                         const std::string& searchDirs, bool digest = true,
                                         DecodeBudget* budget = nullptr, const std::atomic<bool>* cancel = nullptr);

// The file a slide list entry names: in list mode the entry without its
// number, else the entry's name in `folder`.
std::string SlidePathOf(const std::string& entry, bool listMode, const std::string& folder);

// "(1024 x 768)"
std::string SizeText(int width, int height);

// The existence test: the path itself, else each ";"-separated folder of
// `searchDirs` joined with it.
bool SlideFileExists(const std::string& path, const std::string& searchDirs);

// A slide list line names its file by its own bytes, as the list was made,
// which is how it is tried first. A list made on Windows holds Shift-JIS
// bytes, and on a disk whose names are UTF-8 the same name is those bytes
// read as Shift-JIS: that is tried second. A line of valid UTF-8 is only
// itself. Pure: whether there is a second name to try.
std::optional<std::string> ListPathInUtf8(const std::string& path);

// The slide path of a list line: the first of its names (above) that passes
// the existence test, else its own bytes. It touches nothing but the
// files, so it may run on any thread.
std::string FoundListPath(const std::string& path, const std::string& searchDirs);

}  // namespace mivrel
