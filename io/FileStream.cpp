#include "io/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Errors.h"
#include "io/Descriptors.h"

namespace mivrel {

TFileStream::TFileStream(const std::string& path, Mode mode) : TFileStream(path, mode, Options{}) {}

TFileStream::TFileStream(const std::string& path, Mode mode, Options options)
    : TFileStream(AT_FDCWD, path, path, mode, options) {}

TFileStream::TFileStream(int folder, const std::string& name, const std::string& path, Mode mode, Options options)
    : path_(path) {
  int flags = 0;
  if (options.noFollow) flags |= O_NOFOLLOW;
  switch (mode) {
    case Mode::OpenReadExclusive: flags |= O_RDONLY; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  Open(folder, name, flags, options.permissions, mode != Mode::OpenReadExclusive, nullptr, options.ownerOnly,
       mode == Mode::CreateExclusive);
}

TFileStream::TFileStream(const std::string& path, const FileIdentity& expected, VerifiedTag) : path_(path) {
  Open(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW, 0, false, &expected, false, false);
}

TFileStream TFileStream::OpenReadVerified(const std::string& path, const FileIdentity& expected) {
  return TFileStream(path, expected, VerifiedTag{});
}

void TFileStream::Open(int folder, const std::string& name, int flags, mode_t permissions, bool creating,
                       const FileIdentity* expected, bool ownerOnly, bool truncate) {
  auto fail = [&](int error) {
    lastError_ = error;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    errno = error;
    if (creating) throw EFCreateError(path_, error);
    throw EFOpenError(path_, error);
  };
  if (name.empty()) fail(ENOENT);
  // Never blocks: a FIFO without a writer or a device that waits for a
  // carrier would hang the open; they are refused below instead.
  fd_ = OpenAtRetrying(folder, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, permissions);
  if (fd_ < 0) fail(errno);
  struct stat st;
  if (fstat(fd_, &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (expected && (st.st_dev != expected->device || st.st_ino != expected->inode)) fail(ESTALE);
  // Someone else's file at our name could be read by its owner afterwards;
  // a file of ours with a second name (a hard link put there) is some other
  // file of ours, which emptying would destroy.
  if (ownerOnly && (st.st_uid != geteuid() || st.st_nlink > 1)) fail(EPERM);
  const int fl = fcntl(fd_, F_GETFL);
  if (fl < 0 || fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) fail(errno);
  // No sharing: another holder of the lock (this program elsewhere, or a
  // cooperating program) makes the open fail, as a share violation would.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) fail(errno);
  if (ownerOnly && (st.st_mode & 07777) != permissions && fchmod(fd_, permissions) != 0) fail(errno);
  // Emptied only once the lock is ours, so a refused open truncates nothing.
  if (truncate && ftruncate(fd_, 0) != 0) fail(errno);
}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) lastError_ = errno;
  return rc == 0;
}

size_t TFileStream::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  const ssize_t n = ReadRetrying(fd_, buffer, count);
  if (n >= 0) return static_cast<size_t>(n);
  lastError_ = errno;
  return 0;
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  return WriteAll(fd_, buffer, count, lastError_);
}

bool TFileStream::Sync() {
  if (fd_ >= 0 && fsync(fd_) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

bool TFileStream::Rewind() {
  if (fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

bool TFileStream::SetPermissions(mode_t mode) {
  if (fd_ >= 0 && fchmod(fd_, mode) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

int64_t TFileStream::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

std::optional<FileIdentity> TFileStream::Identity() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  const size_t n = std::min(count, data_.size() - std::min(pos_, data_.size()));
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  data_.insert(data_.end(), p, p + count);
  return count;
}

namespace {
// Reads to the end straight into the buffer, sized by the file's length
// (a file that grows meanwhile is read on to its end).
template <class Read>
std::vector<uint8_t> ReadToEnd(int64_t sizeHint, Read read) {
  std::vector<uint8_t> data(sizeHint > 0 ? static_cast<size_t>(sizeHint) : 0);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() + 65536);
    const size_t n = read(data.data() + used, data.size() - used);
    if (n == 0) break;
    used += n;
  }
  data.resize(used);
  return data;
}
}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  return ReadToEnd(in.Size(), [&](uint8_t* p, size_t n) { return in.Read(p, n); });
}

std::vector<uint8_t> ReadWholeFileShared(const std::string& path, uint64_t maxBytes) {
  // Non-blocking, so that a FIFO at the name is refused instead of waited on.
  const UniqueFd fd(OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(path);
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    throw EInOutError("ファイル " + path + " は大きすぎて読み込めません");
  bool failed = false;
  std::vector<uint8_t> data = ReadToEnd(st.st_size, [&](uint8_t* p, size_t n) -> size_t {
    const ssize_t got = ReadRetrying(fd.Get(), p, n);
    if (got >= 0) return static_cast<size_t>(got);
    failed = true;
    return 0;
  });
  if (failed) throw EInOutError("ファイル " + path + " を読めません");
  return data;
}

}  // namespace mivrel
