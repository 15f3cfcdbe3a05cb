#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "platform/Errors.h"
#include "platform/Paths.h"

namespace mivrel {

TFileStream::TFileStream(const std::string& path, Mode mode) : TFileStream(path, mode, Options{}) {}

TFileStream::TFileStream(const std::string& path, Mode mode, Options options) : path_(path) {
  int flags = O_CLOEXEC;
  if (options.noFollow) flags |= O_NOFOLLOW;
  switch (mode) {
    case Mode::OpenReadExclusive: flags |= O_RDONLY; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  const bool creating = mode != Mode::OpenReadExclusive;
  auto fail = [&]() {
    lastError_ = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (creating) throw EFCreateError(path);
    throw EFOpenError(path);
  };
  if (path.empty()) fail();
  do {
    fd_ = ::open(path.c_str(), flags, options.permissions);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail();
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) fail();
  // Someone else's file at our name could be read by its owner afterwards.
  if (options.ownerOnly && st.st_uid != geteuid()) {
    errno = EPERM;
    fail();
  }
  // No sharing: another holder of the lock (this program elsewhere, or a
  // cooperating program) makes the open fail, as a share violation would.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) fail();
  if (options.ownerOnly && (st.st_mode & 07777) != options.permissions && fchmod(fd_, options.permissions) != 0)
    fail();
  // Emptied only once the lock is ours, so a refused open truncates nothing.
  if (mode == Mode::CreateExclusive && ftruncate(fd_, 0) != 0) fail();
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
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      lastError_ = errno;
      return 0;
    }
  }
}

size_t TFileStream::Write(const void* buffer, size_t count) {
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

std::vector<uint8_t> ReadWholeFileShared(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    throw EFOpenError(path);
  }
  bool failed = false;
  std::vector<uint8_t> data = ReadToEnd(st.st_size, [&](uint8_t* p, size_t n) -> size_t {
    for (;;) {
      const ssize_t got = ::read(fd, p, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) {
        failed = true;
        return 0;
      }
    }
  });
  ::close(fd);
  if (failed) throw EInOutError("ファイル " + path + " を読めません");
  return data;
}

void WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t permissions) {
  // A link at the name stays a link: the file it points to is replaced.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // A file that is replaced keeps its permission bits (never wider than asked).
  const bool replacing = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string dir = ExtractFileDir(target);
  if (dir.empty()) dir = ".";
  std::random_device rd;
  std::string temp;
  std::unique_ptr<TFileStream> out;
  for (int attempt = 0; !out; ++attempt) {
    temp = JoinPath(dir, "." + ExtractFileName(target) + ".tmp" + std::to_string(rd() % 1000000));
    try {
      out = std::make_unique<TFileStream>(temp, TFileStream::Mode::CreateNew,
                                          TFileStream::Options{permissions, true});
    } catch (const EFCreateError&) {
      if (errno != EEXIST || attempt > 16) throw EFCreateError(path);
    }
  }
  const bool ok = out->Write(data, size) == size &&
                  (!replacing || out->SetPermissions(st.st_mode & permissions & 07777)) && out->Sync() &&
                  out->Close();
  if (!ok || !RenameFile(temp, target)) {
    DeleteFile(temp);
    throw EFCreateError(path);
  }
}

}  // namespace mivrel
