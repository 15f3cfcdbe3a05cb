// Slide list files: their text, and deciphering or enciphering one in place
// without ever putting the user's file at risk.
#include "protect/SlideListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/TextEncoding.h"
#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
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

// Where deleting the original would fail: a folder that cannot be written or
// a write-protected file. A folder or file without any write permission bit
// counts as protected also for a user the system would let through (root),
// as a read-only attribute would.
bool CanReplace(const OutputFolder& where) {
  const int dir = where.folder.Get();
  struct stat ds, fs;
  if (fstat(dir, &ds) != 0 || fstatat(dir, where.base.c_str(), &fs, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if ((ds.st_mode & 0222) == 0 || (fs.st_mode & 0222) == 0) return false;
  return faccessat(dir, ".", W_OK, AT_EACCESS) == 0 &&
         faccessat(dir, where.base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// So that the rename itself survives a crash.
void SyncFolder(const OutputFolder& where) {
  const int fd = openat(where.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

class Replacer {
 public:
  Replacer(const RenameFn& hook) : hook_(hook) {}

  // Puts the complete, flushed `scratch` (`size` bytes) in the place of
  // `target` by one atomic rename inside the target's folder. Until that
  // rename the target keeps its bytes; nothing of ours is left behind.
  InPlaceResult Replace(TPrivateFileStream& scratch, const OutputTarget& target, mode_t mode, int64_t size) const {
    struct stat ds;
    const std::optional<FileIdentity> scratchId = scratch.Identity();
    const bool sameFs = scratchId && fstat(target.where.folder.Get(), &ds) == 0 && scratchId->device == ds.st_dev;
    if (sameFs) {
      if (!scratch.SetPermissions(mode) || !scratch.Close()) return InPlaceResult::Failed;
      // The rename goes by name: it must still be our scratch file there.
      struct stat now;
      if (lstat(scratch.Path().c_str(), &now) != 0 || FileIdentity{now.st_dev, now.st_ino} != *scratchId)
        return InPlaceResult::Failed;
      const int renamed = hook_ ? hook_(scratch.Path().c_str(), target.name.c_str())
                                : renameat(AT_FDCWD, scratch.Path().c_str(), target.where.folder.Get(),
                                           target.where.base.c_str());
      if (renamed == 0) {
        SyncFolder(target.where);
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
  // A complete copy beside the target, put in its place by the one output
  // policy.
  InPlaceResult CopyInto(TStream& from, const OutputTarget& target, mode_t mode, int64_t size) const {
    try {
      TOutputFile out(target.name, target, TOutputFile::Options{mode, false, hook_});
      uint8_t buffer[65536];
      int64_t copied = 0;
      for (;;) {
        const size_t n = from.Read(buffer, sizeof buffer);
        if (n == 0) break;
        if (out.Write(buffer, n) != n) return InPlaceResult::Failed;
        copied += static_cast<int64_t>(n);
      }
      // A read error looks like the end: only a complete copy may go in.
      if (copied != size) return InPlaceResult::Failed;
      out.Commit();
    } catch (const EFCreateError& e) {
      return ReadOnlyError(e.SystemError()) ? InPlaceResult::ReadOnly : InPlaceResult::Failed;
    }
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
  // folder, which is refused before anything is written, as is someone
  // else's file there.
  const OutputTarget target = ResolveOutputTarget(path);
  if (target.kind != OutputTarget::Kind::File) return InPlaceResult::Failed;
  const int64_t size = in.Size();
  struct stat original;
  const bool haveMode =
      fstatat(target.where.folder.Get(), target.where.base.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0;
  // Only our own file passes its mode on; the result of someone else's is
  // owner-only.
  const mode_t mode = haveMode && original.st_uid == geteuid() ? original.st_mode & 07777 : 0600;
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
  if (!CanReplace(target.where)) return InPlaceResult::ReadOnly;
  return Replacer(rename).Replace(scratch, target, mode, size);
}

}  // namespace mivrel
