// Slide list files: their text, and reading one for the list command
// without ever writing its deciphered text.
#include "protect/SlideListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "protect/EncryptedImages.h"

namespace mivrel {

std::vector<std::string> SlideListLines(std::string_view text) {
  const size_t eot = text.find('\x1A');
  if (eot != std::string_view::npos) text = text.substr(0, eot);
  std::vector<std::string> lines;
  bool header = true;
  std::string line;
  size_t i = 0;
  // Code page 932's trail bytes are 0x40 and above, so CR, LF and 0x1A are
  // always characters of their own.
  while (i < text.size()) {
    size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) lf = text.size();
    line.clear();
    // A CR is never part of a line: before LF it belongs to the line end,
    // anywhere else it is dropped.
    for (size_t k = i; k < lf; ++k)
      if (text[k] != '\r') line.push_back(text[k]);
    i = lf < text.size() ? lf + 1 : lf;
    if (header)
      header = false;
    else
      lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SlideListEntries(std::string_view text) {
  std::vector<std::string> entries = SlideListLines(text);
  for (size_t n = 0; n < entries.size(); ++n) entries[n].insert(0, EntryPrefix(n));
  return entries;
}

namespace {

// Where deleting or replacing the file would fail: a folder that cannot be
// written or a write-protected file. A folder or file without any write
// permission bit counts as protected also for a user the system would let
// through (root), as a read-only attribute would.
bool CanReplace(const OutputFolder& where) {
  const int dir = where.folder.Get();
  struct stat ds, fs;
  if (fstat(dir, &ds) != 0 || fstatat(dir, where.base.c_str(), &fs, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if ((ds.st_mode & 0222) == 0 || (fs.st_mode & 0222) == 0) return false;
  return faccessat(dir, ".", W_OK, AT_EACCESS) == 0 &&
         faccessat(dir, where.base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// The test a rewrite in place would make, by the rules of every output (a
// link is followed unless someone else planted it in a shared folder), and
// nothing written.
bool CouldRewriteInPlace(const std::string& path) {
  try {
    const OutputTarget target = ResolveOutputTarget(path);
    return target.kind == OutputTarget::Kind::File && CanReplace(target.where);
  } catch (const EFCreateError&) {
    return false;
  }
}

// The whole of `in`, or nothing when a read failed, the file is larger than
// any list, or it changed its size meanwhile (a failed read looks like the
// end). One byte past the size is asked for, to see growth without reading
// on after it.
std::optional<std::vector<uint8_t>> ReadWhole(TFileStream& in) {
  const int64_t size = in.Size();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxSlideListBytes) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t used = 0;
  while (used < bytes.size()) {
    const size_t n = in.Read(bytes.data() + used, bytes.size() - used);
    if (n == 0) break;
    used += n;
  }
  if (in.LastError() != 0 || used != static_cast<size_t>(size)) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

}  // namespace

SlideListRead ReadSlideListFile(const std::string& path, const std::string& password) {
  SlideListRead read;
  std::optional<std::vector<uint8_t>> bytes;
  {
    TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
    bytes = ReadWhole(in);
  }
  if (!bytes) return read;
  if (!CouldRewriteInPlace(path)) {
    read.outcome = SlideListRead::Outcome::ReadOnly;
    return read;
  }
  // A cipher of our own: the form's component belongs to the GUI thread.
  TEZXor cipher;
  TMemoryStream in(std::move(*bytes));
  TMemoryStream plain;
  if (!XorTransform(cipher, in, plain, password)) return read;
  const std::vector<uint8_t>& text = plain.Data();
  read.entries = SlideListEntries(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  read.outcome = SlideListRead::Outcome::Read;
  return read;
}

}  // namespace mivrel
