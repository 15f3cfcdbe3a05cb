#include "tools/Messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <string>
#include <vector>

#ifndef MIVREL_LOCALEDIR
#define MIVREL_LOCALEDIR "/usr/share/locale"
#endif

namespace mivrel::tool {

namespace {

constexpr const char* kDomain = "mivrel-tool";

std::string CatalogueFolder() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    const std::string beside = dir + "/../share/locale";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return MIVREL_LOCALEDIR;
}

}  // namespace

void InitMessages() {
  // Messages and the character set only: numbers, collation and the rest of
  // the program's rules stay as they are in every locale.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kDomain, CatalogueFolder().c_str());
}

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
