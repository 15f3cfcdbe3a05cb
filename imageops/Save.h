// Saving a picture: the file the chosen name stands for, and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Bitmap.h"

namespace mivrel {

// True when `chosen` names a BMP file (".bmp" in any case); anything else
// is saved as JPEG.
bool SavesAsBmp(const std::string& chosen);

// The file written for the name the user chose: a BMP name as it is, any
// other name with ".jpg" appended, even to one that has it already.
std::string SavedFilePath(const std::string& chosen);

// A 24-bit BMP file or a baseline JPEG file at quality 90, as
// SavesAsBmp(chosen) says.
std::vector<uint8_t> EncodeForSave(const Bitmap& picture, const std::string& chosen);
// Writes `bytes` to `path` under a temporary name renamed into place, so a
// failure part-way never leaves a broken file where a good one stood. False
// when the file could not be created; other failures throw.
bool WriteSavedFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The same encoders for a format named outright.
enum class SaveFormat { Bmp, Jpeg };
std::vector<uint8_t> EncodeForSave(const Bitmap& picture, SaveFormat format);

}  // namespace mivrel
