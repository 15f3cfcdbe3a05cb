// The slide list's entry format for a slide list file: the entry number as
// five decimal digits, then the line's text. Sorting the entries therefore
// keeps the file's line order.
#pragma once

#include <string>

namespace mivrel {

inline constexpr size_t kEntryPrefixLength = 5;

// The slide path of a list-mode entry: the entry without its number.
inline std::string SlidePathFromEntry(const std::string& entry) {
  return entry.size() > kEntryPrefixLength ? entry.substr(kEntryPrefixLength) : std::string();
}

}  // namespace mivrel
