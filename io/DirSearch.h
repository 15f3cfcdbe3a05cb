// Directory search by wildcard pattern, as the slide list needs it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/MappedBuffer.h"

namespace mivrel {

// Matches `name` against a pattern of "*" (any run) and "?" (one character),
// ASCII letters compared without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names in `dir` that are regular files (after following a link), not
// hidden (names starting with "."), in directory order.
std::vector<std::string> ListPlainFiles(const std::string& dir);

// The names in `dir` that are folders (after following a link), not hidden,
// in directory order: what a file dialog lists besides the files.
std::vector<std::string> ListFolders(const std::string& dir);

// The same names packed into one buffer, each followed by a zero byte, with
// where each starts: a folder of a million names in a few allocations.
struct PackedNames {
  MappedBuffer bytes;
  std::vector<uint32_t> starts;
  size_t Count() const { return starts.size(); }
  std::string_view Name(size_t i) const {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : bytes.Size() - 1;
    return bytes.View().substr(starts[i], end - starts[i]);
  }
};
PackedNames ListPlainFilesPacked(const std::string& dir);

}  // namespace mivrel
