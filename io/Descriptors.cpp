#include "io/Descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/Signals.h"

namespace mivrel {

int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(folder, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t ReadRetrying(int fd, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

size_t ReadAllAt(int fd, void* buffer, size_t count, uint64_t offset, int& error) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  error = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteAll(int fd, const void* buffer, size_t count, int& error, bool untilTermination) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Ready first, so the write below takes at least a byte: a signal then
    // cuts it short (even under SA_RESTART) and the next look sees it.
    if (untilTermination && !AwaitReadyOrTermination(fd, POLLOUT)) {
      error = EINTR;
      break;
    }
    const ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An inherited non-blocking descriptor: wait until it takes more.
      struct pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

}  // namespace mivrel
