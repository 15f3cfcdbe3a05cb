// A file held open by a TFileStream, as a byte source for the picture
// readers: read by position (pread), so the stream's own position is left
// alone and the file is opened once, by the stream.
#pragma once

#include <cstdint>
#include <string>

#include "base/ByteSource.h"
#include "io/FileStream.h"

namespace mivrel {

class TFileByteSource final : public IByteSource {
 public:
  // The stream keeps the file open, and must outlive the source. The size
  // is taken now. EFOpenError when the stream is closed.
  explicit TFileByteSource(const TFileStream& stream);

  uint64_t Size() const override { return size_; }
  // A read error raises EInOutError "ファイル <path> を読み込めません".
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) const override;
  const std::string& Name() const override { return path_; }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
};

}  // namespace mivrel
