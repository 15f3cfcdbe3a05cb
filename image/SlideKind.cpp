#include "image/SlideKind.h"

#include "image/bmp/BmpCodec.h"
#include "image/jpeg/JpegCodec.h"

namespace mivrel {

std::string_view PictureFormatName(SlideReader reader) {
  switch (reader) {
    case SlideReader::Bmp: return "BMP";
    case SlideReader::Jpeg: break;
  }
  return "JPEG";
}

std::string LowerExtension(const SlideKind& kind) {
  std::string lower;
  for (const char c : kind.extension) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

const SlideKind* SlideKindOf(std::string_view upperExt) {
  for (const SlideKind& kind : kSlideKinds)
    if (kind.extension == upperExt) return &kind;
  return nullptr;
}

bool IsEncipheredKind(std::string_view upperExt) {
  const SlideKind* kind = SlideKindOf(upperExt);
  return kind && kind->enciphered;
}

const SlideKind* ShownSlideKind(std::string_view upperExt, bool encryptMode) {
  const SlideKind* kind = SlideKindOf(upperExt);
  return kind && (!kind->enciphered || encryptMode) ? kind : nullptr;
}

SlideReader ReaderForExtension(std::string_view upperExt) {
  const SlideKind* kind = ShownSlideKind(upperExt, false);
  return kind ? kind->reader : SlideReader::Jpeg;
}

Bitmap LoadSlideFitted(SlideReader reader, const IByteSource& source, const TargetChooser& choose,
                       PixelFormat format, const DecodeOptions& options) {
  switch (reader) {
    case SlideReader::Bmp: return LoadBmpFitted(source, choose, format, options);
    case SlideReader::Jpeg: break;
  }
  return LoadJpegFitted(source, choose, format, options);
}

std::string SlideListMask(bool encryptMode) {
  std::string mask;
  for (const SlideKind& kind : kSlideKinds) {
    if (kind.enciphered && !encryptMode) continue;
    if (!mask.empty()) mask += ';';
    // Masks are matched ignoring case; they are written in lower case.
    mask += '*' + LowerExtension(kind);
  }
  return mask;
}

}  // namespace mivrel
