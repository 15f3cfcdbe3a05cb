// Byte streams. Read and Write return how many bytes they moved, 0 on
// failure, so a failed read looks like the end of the stream.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mivrel {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
};

class TFileStream : public TStream {
 public:
  enum class Mode {
    // Existing file, read only, no sharing (an advisory flock; POSIX has no
    // mandatory share modes). Failure: EFOpenError.
    OpenReadExclusive,
    // Created anew or emptied, read and write, no sharing. Failure: EFCreateError.
    CreateExclusive,
    // Created only if the name is free (O_EXCL): for temporary names.
    CreateNew,
  };
  struct Options {
    mode_t permissions = 0666;  // before the umask
    bool noFollow = false;      // a symbolic link at the name is a create error
    // For files that hold deciphered bytes: an existing file at the name
    // must be ours, and is made `permissions` before it is emptied.
    bool ownerOnly = false;
  };

  TFileStream(const std::string& path, Mode mode);
  TFileStream(const std::string& path, Mode mode, Options options);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  // Flushes to the medium; false on failure.
  bool Sync();
  // Closes now; false when the close reported an error.
  bool Close();
  // Back to the first byte, for reading what was written.
  bool Rewind();
  // Sets the permission bits (for a copy that takes an original's place).
  bool SetPermissions(mode_t mode);
  // The file's size, -1 when it cannot be told.
  int64_t Size() const;
  const std::string& Path() const { return path_; }
  // The open file, for positioned reads (pread); -1 once closed.
  int Handle() const { return fd_; }
  // errno of the last failed call, 0 when none failed.
  int LastError() const { return lastError_; }

 private:
  std::string path_;
  int fd_ = -1;
  int lastError_ = 0;
};

// A stream over memory: reads from `data`, writes append.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  std::vector<uint8_t>& Data() { return data_; }
  size_t Position() const { return pos_; }
  void Rewind() { pos_ = 0; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Whole-file helpers for small files (tests, tools, slide lists).
std::vector<uint8_t> ReadWholeFile(const std::string& path);  // EFOpenError, EInOutError
// The same without taking the file's lock, for readers beside the GUI thread
// that must never make its exclusive open fail.
std::vector<uint8_t> ReadWholeFileShared(const std::string& path);  // EFOpenError, EInOutError
// Writes all bytes to `path` under a temporary name in the same folder, flushes
// and renames it into place, so `path` holds either its old bytes or all the
// new ones. Throws EFCreateError when the file cannot be created or written.
void WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t permissions = 0666);

}  // namespace mivrel
