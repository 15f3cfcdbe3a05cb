// TEZXor: a repeating-key XOR stream transform (with the constant 0x75). The
// same call enciphers and deciphers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Errors.h"
#include "io/FileStream.h"

namespace mivrel {

// The cipher's errors.
class EInvalidMode : public Exception {
 public:
  EInvalidMode() : Exception("Invalid Mode is intended to be setted.") {}
};
class EInvalidKey : public Exception {
 public:
  EInvalidKey() : Exception("Password-Length must be greater than 0 byte") {}
};

enum TXorMode : uint8_t { XMD_PASSWORDONLY = 0, XMD_SUBKEYALSO = 1 };

class TEZXor;
// Raised at the start of each transform, before anything else is looked at.
using TXorExecute = std::function<void(TEZXor& Sender, TStream& TrgtStrm, TStream& RsltStrm)>;

class TEZXor {
 public:
  TEZXor();
  virtual ~TEZXor() = default;

  TXorMode Mode() const { return mode_; }
  const std::string& Password() const { return password_; }
  int32_t SubKey() const { return subKey_; }
  // EInvalidMode for 2 or more; the mode keeps its value.
  virtual void SetMode(uint8_t value);
  // EInvalidKey for an empty password; the password keeps its value.
  virtual void SetPassword(const std::string& value);
  virtual void SetSubKey(int32_t value);

  bool CanExecute = true;
  TXorExecute OnExecute;

  // The combined key of password and sub-key.
  virtual std::string BuildKey() const;
  // Transforms the rest of TrgtStrm into RsltStrm in 1024-byte blocks. False
  // when CanExecute is false or a write came up short.
  virtual bool Execute(TStream& TrgtStrm, TStream& RsltStrm);

 private:
  std::array<uint8_t, 1024> buffer_{};
  TXorMode mode_ = XMD_PASSWORDONLY;
  std::string password_;
  int32_t subKey_ = 0;
};

}  // namespace mivrel
