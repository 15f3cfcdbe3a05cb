// A growable byte buffer in pages of its own (mmap): it grows without a
// copy (mremap), gives pages back to the system as soon as their bytes are
// no longer needed (ReleaseBefore), and all of them when it goes, whatever
// the allocator's thresholds. For the few large, short-lived buffers of a
// folder read, whose peak memory is what counts.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

namespace mivrel {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer() { Reset(); }
  MappedBuffer(MappedBuffer&& other) noexcept { *this = std::move(other); }
  MappedBuffer& operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  const char* Data() const { return data_; }
  size_t Size() const { return size_; }
  std::string_view View() const { return {data_, size_}; }

  // Throws std::bad_alloc when the system gives no more pages.
  void Append(const char* bytes, size_t count) {
    if (count > capacity_ - size_) Grow(size_ + count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  void PushBack(char c) { Append(&c, 1); }

  // The whole pages below `offset` go back to the system; their bytes must
  // not be read again (they read as zeros).
  void ReleaseBefore(size_t offset) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t end = (offset < size_ ? offset : size_) / page * page;
    if (end > released_) {
      madvise(data_ + released_, end - released_, MADV_DONTNEED);
      released_ = end;
    }
  }

 private:
  void Grow(size_t need) {
    size_t cap = capacity_ ? capacity_ : size_t{1} << 16;
    while (cap < need) cap *= 2;
    void* p = data_ ? mremap(data_, capacity_, cap, MREMAP_MAYMOVE)
                    : mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = cap;
  }
  void Reset() {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = released_ = 0;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t released_ = 0;
};

}  // namespace mivrel
