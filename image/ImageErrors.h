// The picture readers' errors.
#pragma once

#include "base/Errors.h"

namespace mivrel {

// A file that is not a picture of the kind its name says.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A fatal error of the JPEG library: "JPEG エラー #<message number>".
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// A decode abandoned because its caller asked it to stop (see DecodeOptions).
// Not an invalid picture: the file may be fine, nobody wants it any more.
class EDecodeCancelled : public Exception {
 public:
  EDecodeCancelled();
};

}  // namespace mivrel
