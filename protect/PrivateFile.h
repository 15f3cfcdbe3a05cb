// Files that hold deciphered bytes: the temporary image files and the scratch
// file of slide lists. Only their owner may read them, and they are never
// written through a symbolic link someone else put at their name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/FileStream.h"

namespace mivrel {

class TPrivateFileStream : public TStream {
 public:
  enum class Mode {
    // Created anew or emptied. An existing name must be a regular file of
    // ours; it is made owner-only before it is emptied.
    CreateOrEmpty,
    // Created only if the name is free (O_EXCL): for temporary names.
    CreateNew,
  };
  // Read and write, created with permissions 0600, O_NOFOLLOW, locked with no
  // sharing like TFileStream. Any failure, a link at the name included, is
  // EFCreateError for `path`.
  TPrivateFileStream(const std::string& path, Mode mode);
  ~TPrivateFileStream() override;
  TPrivateFileStream(const TPrivateFileStream&) = delete;
  TPrivateFileStream& operator=(const TPrivateFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  bool Sync();
  // Back to the first byte, for reading what was written.
  bool Rewind();
  // The file's size, -1 when it cannot be told.
  int64_t Size() const;
  // Sets the permission bits (for a copy that takes an original's place).
  bool SetPermissions(mode_t mode);
  bool Close();
  // errno of the last failed call, 0 when none failed.
  int LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int lastError_ = 0;
};

}  // namespace mivrel
