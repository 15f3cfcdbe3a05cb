// Bytes read by position, whatever holds them: a file (io/FileByteSource.h)
// or memory (TMemorySource below). The picture readers read only through
// this, so they know nothing of files and can be fed from a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace mivrel {

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // The number of bytes, as taken when the source was made; 0 when it can't
  // be told.
  virtual uint64_t Size() const = 0;
  // Copies up to n bytes from `offset` into `buffer` and returns how many:
  // fewer than n only at the end. A failing read raises EInOutError. Safe
  // to call from several threads at once (a whole file is read in pieces).
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) const = 0;
  // What the source is, for messages (a file's path; "" for memory).
  virtual const std::string& Name() const = 0;
  // All the bytes, when they are held in memory; nullptr otherwise.
  virtual const uint8_t* Data() const { return nullptr; }
};

// A buffer someone else owns; it must outlive the source.
class TMemorySource final : public IByteSource {
 public:
  TMemorySource(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) const override {
    if (offset >= size_) return 0;
    const size_t count = n < size_ - offset ? n : static_cast<size_t>(size_ - offset);
    if (count) std::memcpy(buffer, data_ + offset, count);
    return count;
  }
  const std::string& Name() const override { return name_; }
  const uint8_t* Data() const override { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
  std::string name_;
};

}  // namespace mivrel
