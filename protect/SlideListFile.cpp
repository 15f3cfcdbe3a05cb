// Slide list files: their text, and deciphering or enciphering one in place
// without ever putting the user's file at risk.
#include "protect/SlideListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "base/TextEncoding.h"
#include "protect/EncryptedImages.h"
#include "protect/PrivateFile.h"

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
      lines.push_back(LineToUtf8(line));
  }
  return lines;
}

std::vector<std::string> SlideListEntries(std::string_view text) {
  std::vector<std::string> entries = SlideListLines(text);
  for (size_t n = 0; n < entries.size(); ++n) entries[n].insert(0, EntryPrefix(n));
  return entries;
}

namespace {

bool ReadOnlyError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string FolderOf(const std::string& path) {
  const std::string dir = ExtractFileDir(path);
  return dir.empty() ? std::string(".") : dir;
}

// Where deleting the original would fail: a folder that cannot be written or
// a write-protected file. A folder or file without any write permission bit
// counts as protected also for a user the system would let through (root),
// as a read-only attribute would.
bool CanReplace(const std::string& path) {
  const std::string dir = FolderOf(path);
  struct stat ds, fs;
  if (stat(dir.c_str(), &ds) != 0 || stat(path.c_str(), &fs) != 0) return false;
  if ((ds.st_mode & 0222) == 0 || (fs.st_mode & 0222) == 0) return false;
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// So that the rename itself survives a crash.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

class Replacer {
 public:
  Replacer(const RenameFn& hook) : hook_(hook) {}

  int Rename(const std::string& from, const std::string& to) const {
    return hook_ ? hook_(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
  }

  // Puts the complete, flushed `scratch` (`size` bytes) in the place of
  // `target` by one atomic rename inside the target's folder. Until that
  // rename the target keeps its bytes; nothing of ours is left behind.
  InPlaceResult Replace(TPrivateFileStream& scratch, const std::string& target, mode_t mode, int64_t size) const {
    const std::string dir = FolderOf(target);
    struct stat ws, ds;
    const bool sameFs = stat(scratch.Path().c_str(), &ws) == 0 && stat(dir.c_str(), &ds) == 0 && ws.st_dev == ds.st_dev;
    if (sameFs) {
      if (!scratch.SetPermissions(mode) || !scratch.Close()) return InPlaceResult::Failed;
      if (Rename(scratch.Path(), target) == 0) {
        SyncFolder(dir);
        return InPlaceResult::Replaced;
      }
      if (errno != EXDEV) return ReadOnlyError(errno) ? InPlaceResult::ReadOnly : InPlaceResult::Failed;
      // Bind mounts can share a device number yet refuse the rename: copy.
      std::unique_ptr<TFileStream> in;
      try {
        in = std::make_unique<TFileStream>(scratch.Path(), TFileStream::Mode::OpenReadExclusive);
      } catch (const EFOpenError&) {
        return InPlaceResult::Failed;
      }
      return CopyInto(*in, target, mode, size);
    }
    if (!scratch.Rewind()) return InPlaceResult::Failed;
    return CopyInto(scratch, target, mode, size);
  }

 private:
  // A copy under a temporary name created exclusively beside the target, then
  // renamed over it.
  InPlaceResult CopyInto(TStream& from, const std::string& target, mode_t mode, int64_t size) const {
    const std::string dir = FolderOf(target);
    std::random_device rd;
    std::unique_ptr<TPrivateFileStream> out;
    std::string temp;
    for (int attempt = 0; !out; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
      temp = JoinPath(dir, "." + ExtractFileName(target) + ".mivrel-" + suffix);
      try {
        out = std::make_unique<TPrivateFileStream>(temp, TPrivateFileStream::Mode::CreateNew);
      } catch (const EFCreateError&) {
        const int error = errno;
        if (error == EEXIST && attempt < 16) continue;
        return ReadOnlyError(error) ? InPlaceResult::ReadOnly : InPlaceResult::Failed;
      }
    }
    auto fail = [&](InPlaceResult how) {
      out->Close();
      DeleteFile(temp);
      return how;
    };
    uint8_t buffer[65536];
    int64_t copied = 0;
    for (;;) {
      const size_t n = from.Read(buffer, sizeof buffer);
      if (n == 0) break;
      if (out->Write(buffer, n) != n) return fail(InPlaceResult::Failed);
      copied += static_cast<int64_t>(n);
    }
    // A read error looks like the end: only a complete copy may go in.
    if (copied != size || !out->Sync() || !out->SetPermissions(mode) || !out->Close()) return fail(InPlaceResult::Failed);
    if (Rename(temp, target) != 0) {
      const int error = errno;
      DeleteFile(temp);
      return ReadOnlyError(error) ? InPlaceResult::ReadOnly : InPlaceResult::Failed;
    }
    SyncFolder(dir);
    return InPlaceResult::Replaced;
  }

  const RenameFn& hook_;
};

}  // namespace

InPlaceResult TransformInPlace(TEZXor& cipher, const std::string& path, const std::string& password,
                               const std::string& scratchPath, const RenameFn& rename) {
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  // The file the result replaces, by the rules of every output: a link is
  // followed (and stays a link) unless someone else planted it in a shared
  // folder, which is refused before anything is written.
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.kind != OutputTarget::Kind::File) return InPlaceResult::Failed;
  const int64_t size = in.Size();
  struct stat original;
  const bool haveMode = stat(path.c_str(), &original) == 0;
  // The scratch file holds the deciphered text: owner-only, never through a link.
  TPrivateFileStream scratch(scratchPath, TPrivateFileStream::Mode::CreateOrEmpty);
  // It exists only while this runs, also when an error ends the run.
  struct ScratchGuard {
    TPrivateFileStream& file;
    ~ScratchGuard() {
      file.Close();
      DeleteFile(file.Path());
    }
  } guard{scratch};

  bool ok = XorTransform(cipher, in, scratch, password);
  in.Close();
  // A source that stopped early (a failed read looks like its end) must not
  // take the original's place either.
  ok = ok && haveMode && scratch.Size() == size && scratch.Sync();
  if (!ok) return InPlaceResult::Failed;
  if (!CanReplace(target.name)) return InPlaceResult::ReadOnly;
  return Replacer(rename).Replace(scratch, target.name, original.st_mode & 07777, size);
}

}  // namespace mivrel
