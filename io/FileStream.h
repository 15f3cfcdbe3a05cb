// Byte streams. Read and Write return how many bytes they moved, 0 on
// failure, so a failed read looks like the end of the stream.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mivrel {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
};

// Which file a descriptor is: to tell that a name still leads to the file
// this program wrote there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class TFileStream : public TStream {
 public:
  enum class Mode {
    // Existing regular file (links followed), read only, no sharing (an
    // advisory flock; POSIX has no mandatory share modes). Opened without
    // blocking, so a FIFO or device at the name is refused at once instead
    // of hanging. Failure: EFOpenError, whose SystemError is the open's
    // errno, EISDIR for a folder, EINVAL for any other non-regular file.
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
    // must be ours and have no other name, and is made `permissions` before
    // it is emptied.
    bool ownerOnly = false;
  };

  TFileStream(const std::string& path, Mode mode);
  TFileStream(const std::string& path, Mode mode, Options options);
  // The same for `name` inside the open folder `folder` (AT_FDCWD: the
  // current one), for writers that found the folder by the output rules;
  // `path` names the file in messages.
  TFileStream(int folder, const std::string& name, const std::string& path, Mode mode, Options options);
  // Reopens for reading, with no sharing, the file this program has just
  // written at `path` (whose identity it took from the writing stream or
  // TOutputFile): the name must not be a link and must lead to that very
  // file, else EFOpenError; a swapped name is never read.
  //   TFileStream in = TFileStream::OpenReadVerified(path, *writer.Identity());
  static TFileStream OpenReadVerified(const std::string& path, const FileIdentity& expected);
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
  // The open file's device and inode; nullopt once closed.
  std::optional<FileIdentity> Identity() const;
  const std::string& Path() const { return path_; }
  // The open file, for positioned reads (pread); -1 once closed.
  int Handle() const { return fd_; }
  // errno of the last failed call, 0 when none failed.
  int LastError() const { return lastError_; }

 private:
  struct VerifiedTag {};
  TFileStream(const std::string& path, const FileIdentity& expected, VerifiedTag);
  // Takes the lock and, for a create, empties the file: shared by the constructors.
  void Open(int folder, const std::string& name, int flags, mode_t permissions, bool creating,
            const FileIdentity* expected, bool ownerOnly, bool truncate);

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
// that must never make its exclusive open fail. A file larger than
// `maxBytes` is not read (EInOutError).
std::vector<uint8_t> ReadWholeFileShared(const std::string& path,
                                         uint64_t maxBytes = UINT64_MAX);  // EFOpenError, EInOutError
// Writing a whole file by the output rules: WriteFileAtomically in io/OutputFile.h.

}  // namespace mivrel
