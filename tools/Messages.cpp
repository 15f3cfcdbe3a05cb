#include "tools/Messages.h"

#include <libintl.h>

#include <string>
#include <vector>

#include "tools/Startup.h"

namespace mivrel::tool {

namespace {

constexpr const char* kDomain = "mivrel-tool";

}  // namespace

void InitMessages() { mivrel_tool_init_messages(); }

const char* Tr(const char* text) { return dgettext(kDomain, text); }

std::string Fill(const char* format, std::initializer_list<std::string> args) {
  const std::vector<std::string> given(args);
  std::string out;
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < given.size()) out += given[next++];
      ++p;
      continue;
    }
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
      const size_t index = static_cast<size_t>(p[1] - '1');
      if (index < given.size()) out += given[index];
      p += 3;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace mivrel::tool
