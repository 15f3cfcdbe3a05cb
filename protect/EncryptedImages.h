// Enciphered pictures (.bmr, .jmr) and the files that hold deciphered bytes:
// the names of the temporary image files and of the slide lists' scratch
// file in the work folder, and the one way the program runs its cipher.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/SlideKind.h"
#include "io/FileStream.h"
#include "protect/EZXor.h"

namespace mivrel {

// A deciphered .bmr and .jmr file, shown from the work folder.
inline constexpr const char* kTempBmpName = "Sumtmp.bmp";
inline constexpr const char* kTempJpgName = "Sumtmp.jpg";
// The temporary image file an enciphered kind is deciphered into: the one
// its reader reads by name.
inline const char* TempImageName(const SlideKind& kind) {
  return kind.reader == SlideReader::Bmp ? kTempBmpName : kTempJpgName;
}

// Deletes both temporary image files in `workDir`, whichever exist and are
// ours; a failure is ignored. May block on storage: runs beside the GUI thread.
void DeleteTempImageFiles(const std::string& workDir);

// Sets `cipher` to password-only mode with the key bytes of `password`
// (EInvalidKey for an empty one): the one way the program keys its cipher.
void KeyCipher(TEZXor& cipher, const std::string& password);

// KeyCipher, then the rest of `in` through `cipher` into `out`. False when
// the transform did not run or a write came up short.
bool XorTransform(TEZXor& cipher, TStream& in, TStream& out, const std::string& password);

// Deciphers the whole of `source` with `password` through `cipher` into
// `dest` (created or emptied; owner-only, never through a link) and returns
// the identity of the file written. When `cancel` is set by the time the
// source is open, nothing is written. Touches only its arguments, so it may
// run on any thread. Throws what the open, the create and the cipher throw.
FileIdentity DecipherIntoFile(TEZXor& cipher, const std::string& source, const std::string& dest,
                              const std::string& password, const std::atomic<bool>* cancel = nullptr);

// True when deciphered bytes begin as a picture does: "BM" (a BMP file) or
// FF D8 (a JPEG file). Anything else came from another user ID, or was never
// an enciphered picture.
bool StartsAsPicture(const uint8_t* data, size_t size);

}  // namespace mivrel
