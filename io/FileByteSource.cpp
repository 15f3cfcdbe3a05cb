#include "io/FileByteSource.h"

#include <algorithm>

#include "base/Errors.h"
#include "io/Descriptors.h"

namespace mivrel {

TFileByteSource::TFileByteSource(const TFileStream& stream)
    : path_(stream.Path()), fd_(stream.Handle()), size_(static_cast<uint64_t>(std::max<int64_t>(stream.Size(), 0))) {
  if (fd_ < 0) throw EFOpenError(path_);
}

size_t TFileByteSource::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  int error = 0;
  const size_t done = ReadAllAt(fd_, buffer, n, offset, error);
  if (error != 0) throw EInOutError("ファイル " + path_ + " を読み込めません");
  return done;
}

}  // namespace mivrel
