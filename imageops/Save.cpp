#include "imageops/Save.h"

#include "image/bmp/BmpCodec.h"
#include "image/jpeg/JpegCodec.h"
#include "base/Errors.h"
#include "io/OutputFile.h"
#include "io/Paths.h"

namespace mivrel {

bool SavesAsBmp(const std::string& chosen) { return UpperFileExt(chosen) == ".BMP"; }

std::string SavedFilePath(const std::string& chosen) {
  // Users' files are named by this suffix, so it is appended even to a
  // name that has one.
  return SavesAsBmp(chosen) ? chosen : chosen + ".jpg";
}

std::vector<uint8_t> EncodeForSave(const Bitmap& picture, const std::string& chosen) {
  return EncodeForSave(picture, SavesAsBmp(chosen) ? SaveFormat::Bmp : SaveFormat::Jpeg);
}

bool WriteSavedFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  try {
    WriteFileAtomically(path, bytes.data(), bytes.size());
    return true;
  } catch (const EFCreateError&) {
    return false;
  }
}

std::vector<uint8_t> EncodeForSave(const Bitmap& picture, SaveFormat format) {
  return format == SaveFormat::Bmp ? EncodeBmp24(picture) : EncodeJpeg(picture);
}

}  // namespace mivrel
