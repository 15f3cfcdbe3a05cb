// Directory search by wildcard pattern, as the slide list needs it.
#pragma once

#include <string>
#include <vector>

namespace mivrel {

// Matches `name` against a pattern of "*" (any run) and "?" (one character),
// ASCII letters compared without regard to case.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// The names in `dir` that are regular files (after following a link), not
// hidden (names starting with "."), in directory order.
std::vector<std::string> ListPlainFiles(const std::string& dir);

}  // namespace mivrel
