#include "io/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mivrel {

std::string ExtractFileExt(const std::string& path) {
  const size_t sep = path.rfind(kPathSeparator);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return path.substr(dot);
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string UpperFileExt(const std::string& path) { return UpperAscii(ExtractFileExt(path)); }

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  out += kPathSeparator;
  out += name;
  return out;
}

std::string ExtractFileDir(const std::string& path) {
  const size_t sep = path.rfind(kPathSeparator);
  if (sep == std::string::npos) return {};
  size_t end = sep;
  while (end > 0 && path[end - 1] == kPathSeparator) --end;
  return end == 0 ? std::string(1, kPathSeparator) : path.substr(0, end);
}

std::string ExtractFileName(const std::string& path) {
  const size_t sep = path.rfind(kPathSeparator);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FolderOf(const std::string& path) {
  const std::string dir = ExtractFileDir(path);
  return dir.empty() ? std::string(".") : dir;
}

std::string GetCurrentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && chdir(dir.c_str()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

bool DeleteOwnFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string MakePrivateTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  for (const char* base : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
    std::string pattern = JoinPath(base, prefix + "XXXXXX");
    if (mkdtemp(pattern.data())) return pattern;
  }
  return {};
}

}  // namespace mivrel
