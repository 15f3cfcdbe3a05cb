// The system calls on descriptors that both streams make: opens, reads and
// writes that go on through signals, and a descriptor that closes itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace mivrel {

// openat(2) again as long as a signal cuts it short: the descriptor, or -1
// with errno on failure.
int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode = 0);

// read(2) again as long as a signal cuts it short: bytes read, 0 at the end,
// -1 with errno on failure.
ssize_t ReadRetrying(int fd, void* buffer, size_t count);

// pread(2) from `offset` until `count` bytes or the end, through signals:
// the bytes read; when a read failed, `error` is its errno (else 0).
size_t ReadAllAt(int fd, void* buffer, size_t count, uint64_t offset, int& error);

// All `count` bytes, through signals and short writes; a non-blocking
// descriptor is waited on until it takes more. Returns how many went out;
// when fewer, `error` is the errno (ENOSPC for a write that took nothing).
// With `untilTermination`, a descriptor that takes nothing (a pipe nobody
// reads, a stopped terminal) is waited on only until a termination signal
// arrives (base/Signals): then fewer, with EINTR. A regular file is never
// cut short either way.
size_t WriteAll(int fd, const void* buffer, size_t count, int& error, bool untilTermination = false);

// Owns one descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held (keeping errno) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace mivrel
