#include "protect/PrivateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"

namespace mivrel {

TPrivateFileStream::TPrivateFileStream(const std::string& path, Mode mode) : path_(path) {
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode == Mode::CreateNew) flags |= O_EXCL;
  auto fail = [&]() {
    lastError_ = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw EFCreateError(path);
  };
  if (path.empty()) fail();
  do {
    fd_ = ::open(path.c_str(), flags, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail();
  struct stat st;
  if (fstat(fd_, &st) != 0) fail();
  // Someone else's file at our name could be read by its owner afterwards.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    fail();
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) fail();
  // Owner-only before anything is written, and emptied only once locked.
  if ((st.st_mode & 07777) != 0600 && fchmod(fd_, 0600) != 0) fail();
  if (ftruncate(fd_, 0) != 0) fail();
}

TPrivateFileStream::~TPrivateFileStream() { Close(); }

bool TPrivateFileStream::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) lastError_ = errno;
  return rc == 0;
}

size_t TPrivateFileStream::Read(void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      lastError_ = errno;
      return 0;
    }
  }
}

size_t TPrivateFileStream::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return 0;
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TPrivateFileStream::Sync() {
  if (fd_ >= 0 && fsync(fd_) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

bool TPrivateFileStream::Rewind() {
  if (fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

int64_t TPrivateFileStream::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TPrivateFileStream::SetPermissions(mode_t mode) {
  if (fd_ >= 0 && fchmod(fd_, mode) == 0) return true;
  lastError_ = fd_ < 0 ? EBADF : errno;
  return false;
}

}  // namespace mivrel
