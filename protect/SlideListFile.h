// Slide list files (*.slt): enciphered 8-bit text, a header line, then one
// slide path per line. The reader here works on the deciphered bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io/OutputFile.h"
#include "protect/EZXor.h"
#include "protect/SlideListEntry.h"

namespace mivrel {

// The entry lines of a deciphered slide list, in file order, as the program's
// text. A line ends at LF or CR LF; a CR not followed by LF is no part of the
// text; the last line needs no line end; 0x1A ends the text. The first line
// is the header and is dropped.
std::vector<std::string> SlideListLines(std::string_view text);

// The slide list entries those lines become: EntryPrefix(n) + line n.
std::vector<std::string> SlideListEntries(std::string_view text);

// The rename the in-place transform makes (RenameFn of io/OutputFile.h: 0,
// or -1 with errno) may be stood in for; an empty function is the real call.

enum class InPlaceResult {
  Replaced,  // the file now holds the transformed bytes
  ReadOnly,  // the file or its folder cannot be written: it is as it was
  Failed,    // anything else went wrong: it is as it was
};

// Transforms the file at `path` through `cipher` with `password` into the
// scratch file `scratchPath`, then puts the result in the file's place by
// one rename. A link is followed and stays a link, as for every output; one
// that someone else planted in a shared folder, or someone else's file
// there, is EFCreateError, the file untouched. The scratch file is gone
// afterwards however this ends. EFOpenError and EFCreateError propagate.
InPlaceResult TransformInPlace(TEZXor& cipher, const std::string& path, const std::string& password,
                               const std::string& scratchPath, const RenameFn& rename);

}  // namespace mivrel
