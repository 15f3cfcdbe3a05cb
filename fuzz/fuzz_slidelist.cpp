// The slide-list reader on arbitrary deciphered bytes: lines to entries, and
// every entry back to its line through the loader's strip rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protect/SlideListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = mivrel::SlideListLines(text);
  size_t lineEnds = 0;
  for (char c : text) lineEnds += c == '\n';
  if (lines.size() > lineEnds) std::abort();  // the header takes one line
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.find_first_of("\r\n\x1A") != std::string::npos) std::abort();
    const std::string entry = mivrel::EntryPrefix(n) + line;
    if (mivrel::SlidePathFromEntry(entry) != line) std::abort();
  }
  return 0;
}
