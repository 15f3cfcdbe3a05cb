#include "io/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/Errors.h"
#include "io/Paths.h"

namespace mivrel {

namespace {

constexpr long kProcSuperMagic = 0x9fa0;
// More than any sane chain; the kernel's own limit is 40.
constexpr int kMaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
  const std::string dir = ExtractFileDir(path);
  return dir.empty() ? std::string(".") : dir;
}

std::string ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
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

// The number N when `link` is /proc/self/fd/N of this very process (also
// reached as /dev/fd/N or /dev/stdout); -1 otherwise.
int OwnDescriptorLink(const std::string& link, const struct stat& folder) {
  struct statfs fs;
  if (statfs(FolderOf(link).c_str(), &fs) != 0 || fs.f_type != kProcSuperMagic) return -1;
  struct stat own;
  if (stat("/proc/self/fd", &own) != 0 || own.st_dev != folder.st_dev || own.st_ino != folder.st_ino) return -1;
  const std::string name = ExtractFileName(link);
  if (name.empty() || name.size() > 9) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Names beside `base`, short enough for any file system: a named copy being
// written, and the name a complete unnamed copy holds for the moment between
// linkat and the rename.
std::string TemporaryName(const std::string& base, std::random_device& rd, const char* stage = "") {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
  return "." + base.substr(0, NAME_MAX - 22) + ".mivrel-" + stage + suffix;
}
constexpr const char* kLinkedStage = "done-";

// A writer killed between linkat and the rename leaves its complete copy
// under the linked-stage name; the next writer of the same name removes it.
void SweepLinkedCopies(int dirFd, const std::string& base) {
  const std::string prefix = "." + base.substr(0, NAME_MAX - 22) + ".mivrel-" + kLinkedStage;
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

}  // namespace

TOutputFile::TOutputFile(const std::string& path) : TOutputFile(path, Options{}) {}

OutputTarget ResolveOutputTarget(const std::string& path) {
  const auto fail = [&path](int error, EFCreateError::Why why = EFCreateError::Why::CannotCreate,
                            const std::string& name = {}) -> OutputTarget {
    EFCreateError e(name.empty() ? path : name, error, why);
    errno = error;
    throw e;
  };
  if (path.empty()) return fail(ENOENT);
  std::string name = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(errno);
      return {OutputTarget::Kind::Missing, name, -1};
    }
    if (S_ISREG(st.st_mode)) return {OutputTarget::Kind::File, name, -1};
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      return {OutputTarget::Kind::Special, name, -1};
    if (S_ISDIR(st.st_mode)) return fail(EISDIR, EFCreateError::Why::Directory);
    if (!S_ISLNK(st.st_mode)) return fail(EINVAL, EFCreateError::Why::NotAFile);

    if (hops == kMaxLinkHops) return fail(ELOOP, EFCreateError::Why::LinkLoop, name);
    const std::string folder = FolderOf(name);
    struct stat ds;
    if (stat(folder.c_str(), &ds) != 0) return fail(errno, EFCreateError::Why::CannotCreate, name);
    // The kernel's protected-symlinks rule, applied whatever the system's
    // setting: in a folder anyone may write to, only a link of ours or of
    // the folder's owner is followed.
    const bool shared = (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH);
    if (shared && st.st_uid != geteuid() && st.st_uid != ds.st_uid)
      return fail(EACCES, EFCreateError::Why::ForeignLink, name);
    const int own = OwnDescriptorLink(name, ds);
    if (own >= 0) return {OutputTarget::Kind::Descriptor, name, own};
    const std::string text = ReadLink(name);
    if (text.empty()) return fail(errno ? errno : ENOENT, EFCreateError::Why::LinkLoop, name);
    name = text[0] == kPathSeparator ? text : JoinPath(folder, text);
  }
}

TOutputFile::TOutputFile(const std::string& path, Options options) : path_(path), options_(options) {
  const OutputTarget target = ResolveOutputTarget(path);
  switch (target.kind) {
    case OutputTarget::Kind::Missing:
      OpenCopy(target.name, false);
      return;
    case OutputTarget::Kind::File:
      OpenCopy(target.name, true);
      return;
    case OutputTarget::Kind::Special:
      OpenStraight(target.name, -1);
      return;
    case OutputTarget::Kind::Descriptor: {
      const int fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) Fail(errno);
      OpenStraight(target.name, fd);
      return;
    }
  }
}

TOutputFile::~TOutputFile() { Abandon(); }

void TOutputFile::OpenStraight(const std::string& name, int inheritedFd) {
  method_ = Method::Straight;
  target_ = name;
  fd_ = inheritedFd;
  if (fd_ < 0) {
    // Non-blocking, so a FIFO without a reader fails (ENXIO) instead of
    // waiting for one forever.
    do {
      fd_ = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      const int error = errno;
      struct stat st;
      if (error == ENXIO && lstat(name.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) Fail(error, EFCreateError::Why::NoReader);
        if (S_ISSOCK(st.st_mode)) Fail(error, EFCreateError::Why::NotAFile);
      }
      Fail(error);
    }
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) Fail(errno);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, EFCreateError::Why::Directory);
  if (inheritedFd < 0) {
    // What was opened must still be the special file looked at, not a
    // regular file put there since: that one would be written over in place.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
      Fail(EINVAL, EFCreateError::Why::NotAFile);
    const int fl = fcntl(fd_, F_GETFL);
    if (fl < 0 || fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) Fail(errno);
  } else {
    const int fl = fcntl(fd_, F_GETFL);
    if (fl < 0) Fail(errno);
    if ((fl & O_ACCMODE) == O_RDONLY) Fail(EBADF);
  }
  identity_ = FileIdentity{st.st_dev, st.st_ino};
}

void TOutputFile::OpenCopy(const std::string& name, bool exists) {
  target_ = name;
  const std::string folder = FolderOf(name);
  const std::string base = ExtractFileName(name);
  if (base.empty() || base == "." || base == "..") Fail(EISDIR, EFCreateError::Why::Directory);
  do {
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dirFd_ < 0 && errno == EINTR);
  if (dirFd_ < 0) Fail(errno);

  struct stat old;
  if (exists) {
    if (fstatat(dirFd_, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) Fail(errno);
    // Swapped for something else since it was looked at: the rename will
    // replace that name itself, never write through it, so it is a new file.
    exists = S_ISREG(old.st_mode);
  }
  if (exists) {
    // A file we may not write is not ours to replace, even though the
    // folder would let the rename through.
    if (faccessat(dirFd_, base.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) Fail(errno);
  }
  SweepLinkedCopies(dirFd_, base);
  const mode_t permissions = options_.permissions & 07777;
  if (!options_.namedTemporary) {
    fd_ = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    if (fd_ >= 0) {
      method_ = Method::UnnamedCopy;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(errno);
    }
  }
  if (fd_ < 0) {
    method_ = Method::NamedCopy;
    std::random_device rd;
    for (int attempt = 0; fd_ < 0; ++attempt) {
      tempName_ = TemporaryName(base, rd);
      fd_ = openat(dirFd_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
      if (fd_ < 0) {
        const int error = errno;
        tempName_.clear();
        if (error != EEXIST || attempt == 16) Fail(error);
      }
    }
  }
  if (exists) {
    if (fchmod(fd_, old.st_mode & permissions) != 0) Fail(errno);
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) Fail(errno);
  identity_ = FileIdentity{st.st_dev, st.st_ino};
}

size_t TOutputFile::Read(void*, size_t) { return 0; }

size_t TOutputFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0 || lastError_ != 0 || committed_) return 0;
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An inherited non-blocking descriptor: wait until it takes more.
      struct pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      lastError_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

void TOutputFile::Commit() {
  if (committed_) return;
  if (fd_ < 0) Fail(EBADF);
  if (lastError_ != 0) Fail(lastError_);
  if (method_ == Method::Straight) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno);
    committed_ = true;
    return;
  }
  if (fsync(fd_) != 0) Fail(errno);
  const std::string base = ExtractFileName(target_);
  if (method_ == Method::UnnamedCopy) {
    // linkat cannot replace a name, so the complete file gets a fresh name
    // first and is renamed over the target at once.
    std::random_device rd;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      tempName_ = TemporaryName(base, rd, kLinkedStage);
      if (linkat(AT_FDCWD, procPath.c_str(), dirFd_, tempName_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      // Without /proc: AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
      if (errno == ENOENT && linkat(fd_, "", dirFd_, tempName_.c_str(), AT_EMPTY_PATH) == 0) break;
      const int error = errno;
      tempName_.clear();
      if (error != EEXIST || attempt == 16) Fail(error);
    }
  }
  if (renameat(dirFd_, tempName_.c_str(), dirFd_, base.c_str()) != 0) Fail(errno);
  tempName_.clear();
  committed_ = true;
  // The file is in place; a folder that cannot be synced changes nothing of that.
  (void)fsync(dirFd_);
  ::close(fd_);
  fd_ = -1;
  ::close(dirFd_);
  dirFd_ = -1;
}

void TOutputFile::Abandon() noexcept {
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, tempName_.c_str(), 0);
  tempName_.clear();
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  errno = saved;
}

void TOutputFile::Fail(int error, EFCreateError::Why why, const std::string& name) {
  Abandon();
  lastError_ = error;
  EFCreateError e(name.empty() ? path_ : name, error, why);
  errno = error;
  throw e;
}

}  // namespace mivrel
