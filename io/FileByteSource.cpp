#include "io/FileByteSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/Errors.h"

namespace mivrel {

TFileByteSource::TFileByteSource(const TFileStream& stream)
    : path_(stream.Path()), fd_(stream.Handle()), size_(static_cast<uint64_t>(std::max<int64_t>(stream.Size(), 0))) {
  if (fd_ < 0) throw EFOpenError(path_);
}

size_t TFileByteSource::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EInOutError("ファイル " + path_ + " を読み込めません");
    if (got == 0) break;  // the end of the file
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace mivrel
