#include "io/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace mivrel {

namespace {
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Length of the UTF-8 character starting at s[i], so "?" takes a whole one.
size_t CharLength(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}
}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one backtrack point per "*": linear in practice.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
// Calls take(name) for every plain, not hidden file of `dir`, in directory order.
template <class Take>
void ForEachPlainFile(const std::string& dir, Take take) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) take(e->d_name);
  }
  closedir(d);
}
}  // namespace

std::vector<std::string> ListFolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return out;
  const int dfd = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}

std::vector<std::string> ListPlainFiles(const std::string& dir) {
  std::vector<std::string> out;
  ForEachPlainFile(dir, [&](const char* name) { out.emplace_back(name); });
  return out;
}

PackedNames ListPlainFilesPacked(const std::string& dir) {
  PackedNames out;
  ForEachPlainFile(dir, [&](const char* name) {
    // Starts are 32-bit: names beyond 4 GiB in all are more than a list can hold.
    if (out.bytes.Size() > UINT32_MAX - 4096) throw std::bad_alloc();
    out.starts.push_back(static_cast<uint32_t>(out.bytes.Size()));
    out.bytes.Append(name, std::strlen(name) + 1);
  });
  out.starts.shrink_to_fit();
  return out;
}

}  // namespace mivrel
