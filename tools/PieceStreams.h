// The transform's bytes in large pieces, both ways: a source read a few MiB
// at a time, and a sink that looks at the first bytes before any leaves and
// lets a termination signal stop the run between pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/FileStream.h"

namespace mivrel::tool {

// What a sink's first bytes are shown to (all of them when there are fewer
// than a piece); it throws to stop the run before anything is written.
using StartCheck = std::function<void(const uint8_t*, size_t)>;

// The transform's bytes on their way to OUT: passed on in pieces of a few
// MiB, so memory stays the same whatever the file's size; the first bytes
// are looked at before any byte leaves (a wrong user ID writes nothing);
// and a termination signal stops the run between pieces.
class CipherSink : public TStream {
 public:
  static constexpr size_t kPiece = size_t{4} << 20;
  CipherSink(TStream& out, StartCheck checkStart);
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* data, size_t count) override;
  // Passes on what is left; false when OUT took fewer bytes than given.
  bool Finish();
  uint64_t Written() const { return written_; }

 private:
  void Pass();
  TStream& out_;
  StartCheck checkStart_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  bool checked_ = false;
  bool ok_ = true;
};

// A source read in large pieces: the transform asks for a block at a time,
// and a system call per block would cost more than the transform itself.
class PieceReader : public TStream {
 public:
  explicit PieceReader(TStream& in) : in_(in), buffer_(CipherSink::kPiece) {}
  size_t Read(void* data, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }

 private:
  TStream& in_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace mivrel::tool
