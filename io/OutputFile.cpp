#include "io/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "base/Errors.h"
#include "io/Paths.h"

namespace mivrel {

namespace {

constexpr long kProcSuperMagic = 0x9fa0;
// More than any sane chain; the kernel's own limit is 40.
constexpr int kMaxLinkHops = 40;

using Why = EFCreateError::Why;

// The folders where others may put things at our names: sticky and
// writable by others (the protected-symlinks rule), or, for FIFOs and
// regular files at the strict level, by the group too.
bool SharedForLinks(const struct stat& folder) { return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH); }
bool SharedForFiles(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}
bool OursOrTheFolderOwners(const struct stat& st, const struct stat& folder) {
  return st.st_uid == geteuid() || st.st_uid == folder.st_uid;
}

// The text of a link, given as an O_PATH descriptor of the link itself, so
// the link read is the one judged; empty with errno set when unreadable.
std::string ReadLink(int link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(link, "", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

// The number N when `name` in `folder` is /proc/self/fd/N of this very
// process (also reached as /dev/fd/N or /dev/stdout); -1 otherwise.
int OwnDescriptorLink(int folder, const struct stat& folderStat, const std::string& name) {
  struct statfs fs;
  if (fstatfs(folder, &fs) != 0 || fs.f_type != kProcSuperMagic) return -1;
  struct stat own;
  if (stat("/proc/self/fd", &own) != 0 || own.st_dev != folderStat.st_dev || own.st_ino != folderStat.st_ino)
    return -1;
  if (name.empty() || name.size() > 9) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

int OpenPath(int folder, const char* name, int flags) {
  return OpenAtRetrying(folder, name, O_PATH | O_CLOEXEC | flags);
}

// The names beside `base` that this program writes: a named copy being
// written, and the name a complete unnamed copy holds for the moment
// between linkat and the rename. Short enough for any file system.
std::string TemporaryPrefix(const std::string& base, const char* stage) {
  return "." + base.substr(0, NAME_MAX - 22) + ".mivrel-" + stage;
}
std::string TemporaryName(const std::string& base, std::random_device& rd, const char* stage = "") {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
  return TemporaryPrefix(base, stage) + suffix;
}
constexpr const char* kLinkedStage = "done-";

// A writer killed between linkat and the rename leaves its complete copy
// under the linked-stage name; the next writer of the same name removes it.
void SweepLinkedCopies(int dirFd, const std::string& base) {
  const std::string prefix = TemporaryPrefix(base, kLinkedStage);
  const int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0 &&
        fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      unlinkat(dirFd, name.c_str(), 0);
  }
  closedir(dir);
}

// Walks a name one part at a time from the start folder, opening each part
// without following it, so that every link met is judged by the rules of
// io/OutputFile.h before it is followed. Ends at the last part of the name,
// after its links (or before looking at it, with `stopAtLast`).
class Walk {
 public:
  explicit Walk(const std::string& path) : path_(path), text_(path) {}

  OutputTarget Run(bool stopAtLast) {
    if (path_.empty()) Fail(ENOENT);
    if (!StartAt(text_[0] == kPathSeparator ? "/" : ".")) Fail(errno);
    for (int hops = 0;;) {
      while (pos_ < text_.size() && text_[pos_] == kPathSeparator) ++pos_;
      // Nothing after the last separator: the name is a folder's.
      if (pos_ == text_.size()) Fail(EISDIR, Why::Directory);
      const size_t end = std::min(text_.find(kPathSeparator, pos_), text_.size());
      const std::string part = text_.substr(pos_, end - pos_);
      const bool last = text_.find_first_not_of(kPathSeparator, end) == std::string::npos;
      const bool slashAfter = end < text_.size();
      const std::string shown = text_.substr(0, end);
      if (last && stopAtLast) return Found(OutputTarget::Kind::Missing, shown, part);
      if (part == "." || part == "..") {
        if (last) Fail(EISDIR, Why::Directory);
        if (part == "..") {
          UniqueFd up(OpenPath(folder_.Get(), "..", O_DIRECTORY));
          if (!up) Fail(errno);
          folder_ = std::move(up);
        }
        pos_ = end;
        continue;
      }
      UniqueFd node(OpenPath(folder_.Get(), part.c_str(), O_NOFOLLOW));
      if (!node) {
        if (errno != ENOENT || !last) Fail(errno);
        if (slashAfter) Fail(EISDIR, Why::Directory);
        return Found(OutputTarget::Kind::Missing, shown, part);
      }
      struct stat st;
      if (fstat(node.Get(), &st) != 0) Fail(errno);
      if (S_ISLNK(st.st_mode)) {
        if (hops++ == kMaxLinkHops) Fail(ELOOP, Why::LinkLoop, shown);
        const struct stat ds = FolderStat(shown);
        if (SharedForLinks(ds) && !OursOrTheFolderOwners(st, ds)) Fail(EACCES, Why::ForeignLink, shown);
        if (last && !slashAfter) {
          if (std::optional<OutputTarget> own = OwnDescriptor(ds, part, shown)) return std::move(*own);
        }
        if (OnProc()) {
          FollowProcLink(part, end, last, shown);
        } else {
          FollowLinkText(node, end, shown);
        }
        continue;
      }
      if (!last) {
        if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR);
        folder_ = std::move(node);
        pos_ = end;
        continue;
      }
      if (S_ISDIR(st.st_mode)) Fail(EISDIR, Why::Directory);
      if (slashAfter) Fail(ENOTDIR);
      if (S_ISREG(st.st_mode)) {
        if (ForeignInSharedFolder(st, shown)) Fail(EACCES, Why::ForeignFile, shown);
        return Found(OutputTarget::Kind::File, shown, part);
      }
      if (S_ISFIFO(st.st_mode)) {
        if (ForeignInSharedFolder(st, shown)) Fail(EACCES, Why::ForeignFifo, shown);
        return Found(OutputTarget::Kind::Special, shown, part);
      }
      if (S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) return Found(OutputTarget::Kind::Special, shown, part);
      Fail(EINVAL, Why::NotAFile);
    }
  }

 private:
  bool StartAt(const char* folder) {
    folder_.Reset(OpenPath(AT_FDCWD, folder, O_DIRECTORY));
    return static_cast<bool>(folder_);
  }
  // /proc/self/fd/N of this process, as the last part: that descriptor,
  // unless the program opened it for its own use (close-on-exec: the signal
  // pipe, a display connection), which is never one handed to it.
  std::optional<OutputTarget> OwnDescriptor(const struct stat& ds, const std::string& part,
                                            const std::string& shown) const {
    const int own = OwnDescriptorLink(folder_.Get(), ds, part);
    if (own < 0) return std::nullopt;
    const int flags = fcntl(own, F_GETFD);
    if (flags < 0) Fail(errno, Why::CannotCreate, shown);
    if (flags & FD_CLOEXEC) Fail(EACCES, Why::OwnDescriptor);
    return OutputTarget{OutputTarget::Kind::Descriptor, shown, own, {}};
  }
  // The link's text takes its place in the name; an absolute one starts
  // the walk again from the root.
  void FollowLinkText(const UniqueFd& link, size_t end, const std::string& shown) {
    errno = 0;
    const std::string target = ReadLink(link.Get());
    if (target.empty()) Fail(errno ? errno : ENOENT, Why::LinkLoop, shown);
    if (target[0] == kPathSeparator) {
      if (!StartAt("/")) Fail(errno, Why::CannotCreate, shown);
      text_ = target + text_.substr(end);
      pos_ = 0;
    } else {
      text_ = text_.substr(0, pos_) + target + text_.substr(end);
    }
  }
  bool OnProc() const {
    struct statfs fs;
    return fstatfs(folder_.Get(), &fs) == 0 && fs.f_type == kProcSuperMagic;
  }
  // A link in /proc (a process's cwd, root or fd/N, or self) is followed by
  // the kernel, as a descriptor of what it stands for: its text ("/home/a
  // (deleted)", "pipe:[42]") names nothing to walk. A folder goes on the
  // walk from there; anything else, as the last part, has no name in a
  // folder to be replaced under and is no stream handed to us.
  void FollowProcLink(const std::string& part, size_t end, bool last, const std::string& shown) {
    UniqueFd reached(OpenPath(folder_.Get(), part.c_str(), 0));
    struct stat st;
    if (!reached || fstat(reached.Get(), &st) != 0) Fail(errno, Why::CannotCreate, shown);
    if (S_ISDIR(st.st_mode)) {
      folder_ = std::move(reached);
      pos_ = end;
      return;
    }
    if (!last) Fail(ENOTDIR, Why::CannotCreate, shown);
    Fail(EINVAL, Why::NotAFile, shown);
  }
  struct stat FolderStat(const std::string& shown) const {
    struct stat ds;
    if (fstat(folder_.Get(), &ds) != 0) Fail(errno, Why::CannotCreate, shown);
    return ds;
  }
  bool ForeignInSharedFolder(const struct stat& st, const std::string& shown) const {
    const struct stat ds = FolderStat(shown);
    return SharedForFiles(ds) && !OursOrTheFolderOwners(st, ds);
  }
  OutputTarget Found(OutputTarget::Kind kind, const std::string& shown, const std::string& base) {
    return {kind, shown, -1, {std::move(folder_), base}};
  }
  [[noreturn]] void Fail(int error, Why why = Why::CannotCreate, const std::string& name = {}) const {
    EFCreateError e(name.empty() ? path_ : name, error, why);
    errno = error;
    throw e;
  }

  const std::string& path_;
  std::string text_;  // the name, with the text of each link met put in its place
  size_t pos_ = 0;    // where the next part starts in text_; folder_ holds what is before
  UniqueFd folder_;
};

}  // namespace

OutputTarget ResolveOutputTarget(const std::string& path) { return Walk(path).Run(false); }

OutputFolder ResolveOutputFolder(const std::string& path) { return std::move(Walk(path).Run(true).where); }

TOutputFile::TOutputFile(const std::string& path) : TOutputFile(path, Options{}) {}

TOutputFile::TOutputFile(const std::string& path, Options options) : path_(path), options_(std::move(options)) {
  Open(ResolveOutputTarget(path));
}

TOutputFile::TOutputFile(const std::string& path, const OutputTarget& target, Options options)
    : path_(path), options_(std::move(options)) {
  Open(target);
}

void TOutputFile::Open(const OutputTarget& target) {
  switch (target.kind) {
    case OutputTarget::Kind::Missing:
      OpenCopy(target, false);
      return;
    case OutputTarget::Kind::File:
      OpenCopy(target, true);
      return;
    case OutputTarget::Kind::Special:
      OpenStraight(target, UniqueFd());
      return;
    case OutputTarget::Kind::Descriptor: {
      UniqueFd fd(fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0));
      if (!fd) Fail(errno);
      OpenStraight(target, std::move(fd));
      return;
    }
  }
}

TOutputFile::~TOutputFile() { Abandon(); }

void TOutputFile::OpenStraight(const OutputTarget& target, UniqueFd inherited) {
  method_ = Method::Straight;
  target_ = target.name;
  const bool isInherited = static_cast<bool>(inherited);
  fd_ = std::move(inherited);
  if (!isInherited) {
    const int folder = target.where.folder.Get();
    const char* base = target.where.base.c_str();
    // Non-blocking, so a FIFO without a reader fails (ENXIO) instead of
    // waiting for one forever.
    fd_.Reset(OpenAtRetrying(folder, base, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) {
      const int error = errno;
      struct stat st;
      if (error == ENXIO && fstatat(folder, base, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISFIFO(st.st_mode)) Fail(error, Why::NoReader);
        if (S_ISSOCK(st.st_mode)) Fail(error, Why::NotAFile);
      }
      Fail(error);
    }
  }
  struct stat st;
  if (fstat(fd_.Get(), &st) != 0) Fail(errno);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, Why::Directory);
  if (!isInherited) {
    // What was opened must still be the special file looked at, not a
    // regular file put there since: that one would be written over in place.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) Fail(EINVAL, Why::NotAFile);
    // Nor another user's FIFO put there since: judged again as opened.
    struct stat ds;
    if (fstat(target.where.folder.Get(), &ds) != 0) Fail(errno);
    if (S_ISFIFO(st.st_mode) && SharedForFiles(ds) && !OursOrTheFolderOwners(st, ds))
      Fail(EACCES, Why::ForeignFifo, target_);
    const int fl = fcntl(fd_.Get(), F_GETFL);
    if (fl < 0 || fcntl(fd_.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) Fail(errno);
  } else {
    const int fl = fcntl(fd_.Get(), F_GETFL);
    if (fl < 0) Fail(errno);
    if ((fl & O_ACCMODE) == O_RDONLY) Fail(EBADF);
  }
  identity_ = FileIdentity{st.st_dev, st.st_ino};
}

void TOutputFile::OpenCopy(const OutputTarget& target, bool exists) {
  target_ = target.name;
  base_ = target.where.base;
  const char* base = base_.c_str();
  if (base_.empty() || base_ == "." || base_ == "..") Fail(EISDIR, Why::Directory);
  // The folder the walk reached, opened for what a path descriptor cannot do
  // (an unnamed file in it, reading it, syncing it).
  dirFd_.Reset(OpenAtRetrying(target.where.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd_) Fail(errno);
  const int dir = dirFd_.Get();

  struct stat old;
  if (exists) {
    if (fstatat(dir, base, &old, AT_SYMLINK_NOFOLLOW) != 0) Fail(errno);
    // Swapped for something else since it was looked at: the rename will
    // replace that name itself, never write through it, so it is a new file.
    exists = S_ISREG(old.st_mode);
  }
  CheckNotForeign();
  if (exists) {
    // A file we may not write is not ours to replace, even though the
    // folder would let the rename through.
    if (faccessat(dir, base, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) Fail(errno);
  }
  SweepLinkedCopies(dir, base_);
  const mode_t permissions = options_.permissions & 07777;
  if (!options_.namedTemporary) {
    fd_.Reset(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions));
    if (fd_) {
      method_ = Method::UnnamedCopy;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(errno);
    }
  }
  if (!fd_) {
    method_ = Method::NamedCopy;
    std::random_device rd;
    for (int attempt = 0; !fd_; ++attempt) {
      tempName_ = TemporaryName(base_, rd);
      fd_.Reset(openat(dir, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
      if (!fd_) {
        const int error = errno;
        tempName_.clear();
        if (error != EEXIST || attempt == 16) Fail(error);
      }
    }
  }
  // Only our own file passes its bits on; someone else's choice of mode
  // (a world-readable one, say) is not given to our bytes. Nor is that of
  // a file of ours with other names: one of them may be a hard link
  // someone planted here to have its mode copied.
  if (exists && old.st_uid == geteuid() && old.st_nlink == 1) {
    if (fchmod(fd_.Get(), old.st_mode & permissions) != 0) Fail(errno);
  }
  struct stat st;
  if (fstat(fd_.Get(), &st) != 0) Fail(errno);
  identity_ = FileIdentity{st.st_dev, st.st_ino};
}

void TOutputFile::CheckNotForeign() {
  struct stat ds, st;
  if (fstat(dirFd_.Get(), &ds) != 0) Fail(errno);
  if (!SharedForFiles(ds) || fstatat(dirFd_.Get(), base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!OursOrTheFolderOwners(st, ds)) {
    if (S_ISREG(st.st_mode)) Fail(EACCES, Why::ForeignFile, target_);
    if (S_ISFIFO(st.st_mode)) Fail(EACCES, Why::ForeignFifo, target_);
  }
}

size_t TOutputFile::Read(void*, size_t) { return 0; }

size_t TOutputFile::Write(const void* buffer, size_t count) {
  if (!fd_ || lastError_ != 0 || committed_) return 0;
  // A stream that takes nothing is waited on only until a termination signal.
  return WriteAll(fd_.Get(), buffer, count, lastError_, method_ == Method::Straight);
}

void TOutputFile::Commit() {
  if (committed_) return;
  if (!fd_) Fail(EBADF);
  if (lastError_ != 0) Fail(lastError_);
  if (method_ == Method::Straight) {
    // Closed by hand: a straight output's last failure may show only here.
    if (::close(fd_.Release()) != 0 && errno != EINTR) Fail(errno);
    committed_ = true;
    return;
  }
  const int fd = fd_.Get(), dir = dirFd_.Get();
  if (fsync(fd) != 0) Fail(errno);
  if (method_ == Method::UnnamedCopy) {
    // linkat cannot replace a name, so the complete file gets a fresh name
    // first and is renamed over the target at once.
    std::random_device rd;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0;; ++attempt) {
      tempName_ = TemporaryName(base_, rd, kLinkedStage);
      if (linkat(AT_FDCWD, procPath.c_str(), dir, tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      // Without /proc: AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
      if (errno == ENOENT && linkat(fd, "", dir, tempName_.c_str(), AT_EMPTY_PATH) == 0) break;
      const int error = errno;
      tempName_.clear();
      if (error != EEXIST || attempt == 16) Fail(error);
    }
  }
  // Someone else's file may have taken the free name meanwhile.
  CheckNotForeign();
  const int renamed = options_.rename
                          ? options_.rename(JoinPath(FolderOf(target_), tempName_).c_str(), target_.c_str())
                          : renameat(dir, tempName_.c_str(), dir, base_.c_str());
  if (renamed != 0) Fail(errno);
  tempName_.clear();
  committed_ = true;
  // The file is in place; a folder that cannot be synced changes nothing of that.
  (void)fsync(dir);
  fd_.Reset();
  dirFd_.Reset();
}

void TOutputFile::Abandon() noexcept {
  const int saved = errno;
  fd_.Reset();
  if (!tempName_.empty() && dirFd_) unlinkat(dirFd_.Get(), tempName_.c_str(), 0);
  tempName_.clear();
  dirFd_.Reset();
  errno = saved;
}

void TOutputFile::Fail(int error, EFCreateError::Why why, const std::string& name) {
  Abandon();
  lastError_ = error;
  EFCreateError e(name.empty() ? path_ : name, error, why);
  errno = error;
  throw e;
}

void WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t permissions) {
  TOutputFile out(path, TOutputFile::Options{permissions});
  out.Write(data, size);
  out.Commit();
}

}  // namespace mivrel
