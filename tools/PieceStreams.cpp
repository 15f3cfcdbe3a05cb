#include "tools/PieceStreams.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tools/Tool.h"

namespace mivrel::tool {

CipherSink::CipherSink(TStream& out, StartCheck checkStart) : out_(out), checkStart_(std::move(checkStart)) {
  buffer_.reserve(kPiece);
}

size_t CipherSink::Write(const void* data, size_t count) {
  StopIfInterrupted();
  const auto* p = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), p, p + count);
  written_ += count;
  if (buffer_.size() >= kPiece) Pass();
  return count;
}

bool CipherSink::Finish() {
  Pass();
  return ok_;
}

void CipherSink::Pass() {
  if (!checked_) {
    checked_ = true;
    if (checkStart_) checkStart_(buffer_.data(), buffer_.size());
  }
  if (!buffer_.empty() && ok_ && out_.Write(buffer_.data(), buffer_.size()) != buffer_.size()) ok_ = false;
  buffer_.clear();
}

size_t PieceReader::Read(void* data, size_t count) {
  if (pos_ == end_) {
    pos_ = 0;
    end_ = in_.Read(buffer_.data(), buffer_.size());
  }
  const size_t n = std::min(count, end_ - pos_);
  std::memcpy(data, buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace mivrel::tool
