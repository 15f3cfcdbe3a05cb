// Slide list files (*.slt): enciphered 8-bit text, a header line, then one
// slide path per line. The reader here works on the deciphered bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protect/SlideListEntry.h"

namespace mivrel {

// The entry lines of a deciphered slide list, in file order, as the program's
// text. A line ends at LF or CR LF; a CR not followed by LF is no part of the
// text; the last line needs no line end; 0x1A ends the text. The first line
// is the header and is dropped.
std::vector<std::string> SlideListLines(std::string_view text);

// The slide list entries those lines become: EntryPrefix(n) + line n.
std::vector<std::string> SlideListEntries(std::string_view text);

}  // namespace mivrel
