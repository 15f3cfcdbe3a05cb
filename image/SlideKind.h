// Which file names are slides, and of which kind. A rule on names only: the
// extension alone decides the reader and whether the file is enciphered, so
// the loader, the decoding ahead, the tool and the folder masks read it here
// and cannot drift apart. Adding a kind is one row of kSlideKinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ByteSource.h"
#include "image/Bitmap.h"
#include "image/ImageSource.h"

namespace mivrel {

// The reader that decodes a slide's bytes.
enum class SlideReader : uint8_t { Bmp, Jpeg };

struct SlideKind {
  std::string_view extension;  // upper-cased, with its dot: ".JPG"
  // For an enciphered kind, the reader of the picture it deciphers into:
  // the plain kinds of the same reader are what it deciphers to.
  SlideReader reader;
  // Deciphered with the user ID before it is decoded; listed and shown in
  // encrypted mode only.
  bool enciphered;
};

// Every kind, in the order the folder masks name them.
inline constexpr SlideKind kSlideKinds[] = {
    {".JPG", SlideReader::Jpeg, false},   // JPEG
    {".JPEG", SlideReader::Jpeg, false},  // JPEG
    {".BMP", SlideReader::Bmp, false},    // Windows BMP
    {".BMR", SlideReader::Bmp, true},     // an enciphered BMP file
    {".JMR", SlideReader::Jpeg, true},    // an enciphered JPEG file
};

// What a reader's pictures are called: "BMP", "JPEG".
std::string_view PictureFormatName(SlideReader reader);

// A kind's extension as users read it, in lower case: ".jpg".
std::string LowerExtension(const SlideKind& kind);

// The kind of an upper-cased extension (io/Paths.h's UpperFileExt), or null.
const SlideKind* SlideKindOf(std::string_view upperExt);

// Whether an upper-cased extension names an enciphered kind.
bool IsEncipheredKind(std::string_view upperExt);

// The kind the slide loader shows under this extension: a plain kind
// always, an enciphered one only in encrypted mode; null when it shows
// nothing.
const SlideKind* ShownSlideKind(std::string_view upperExt, bool encryptMode);

// The reader for a file about to be decoded, by its upper-cased extension:
// a plain kind's own reader, and the JPEG reader for every other name.
SlideReader ReaderForExtension(std::string_view upperExt);

// Decodes a slide's bytes with `reader` into the target `choose` names: the
// one place where a reader becomes a codec.
Bitmap LoadSlideFitted(SlideReader reader, const IByteSource& source, const TargetChooser& choose,
                       PixelFormat format = PixelFormat::Bgrx32, const DecodeOptions& options = {});

// The folder list's mask: "*.jpg;*.jpeg;*.bmp", and in encrypted mode the
// enciphered kinds after them.
std::string SlideListMask(bool encryptMode);

}  // namespace mivrel
