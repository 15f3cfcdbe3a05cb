// Slide list files (*.slt): enciphered 8-bit text, a header line, then one
// slide path per line. The reader here works on the deciphered bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protect/SlideListEntry.h"

namespace mivrel {

// The entry lines of a deciphered slide list, in file order, each its own
// bytes unchanged, as it names its slide. A line ends at LF or CR LF; a CR not followed by LF is no part of the
// text; the last line needs no line end; 0x1A ends the text. The first line
// is the header and is dropped.
std::vector<std::string> SlideListLines(std::string_view text);

// The slide list entries those lines become: EntryPrefix(n) + line n.
std::vector<std::string> SlideListEntries(std::string_view text);

// The list command's read of a slide list file: its bytes read once and
// deciphered in memory. The file is left as it is, byte for byte, and
// nothing is written anywhere, so its text is never in the clear on disk.
// Far more than a list of a million long names: a larger file is no list,
// and reading it would only take the memory.
inline constexpr uint64_t kMaxSlideListBytes = uint64_t{256} << 20;

struct SlideListRead {
  enum class Outcome {
    Read,      // `entries` hold the list
    ReadOnly,  // the file could not be rewritten in place: not taken
    Failed,    // the file could not be read whole (or is too big to be a list): not taken
  };
  Outcome outcome = Outcome::Failed;
  std::vector<std::string> entries;
};

// Reads the file at `path` as the list command takes it: opened for reading
// only, existing file required, no sharing (EFOpenError propagates); read
// whole; ReadOnly where replacing it would fail (its folder or the file
// cannot be written, or the output rules refuse it: a link planted in a
// shared folder, someone else's file there), decided without writing; else
// its entries, deciphered with `password`. It touches nothing but the file,
// so it may run on any thread.
SlideListRead ReadSlideListFile(const std::string& path, const std::string& password);

}  // namespace mivrel
