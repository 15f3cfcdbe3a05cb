// The program's exception classes. Every error carries the one sentence the
// user is shown; handlers catch by class, everything else reaches the
// default error display.
#pragma once

#include <stdexcept>
#include <string>

namespace mivrel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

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

// Cipher errors.
class EInvalidMode : public Exception {
 public:
  EInvalidMode() : Exception("Invalid Mode is intended to be setted.") {}
};
class EInvalidKey : public Exception {
 public:
  EInvalidKey() : Exception("Password-Length must be greater than 0 byte") {}
};

// File errors: "ファイル %s は開けません" / "ファイル %s を作成できません".
// Both keep the path and the system's errno (0 when the refusal is the
// program's own), so a caller can add the system's reason.
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path, int error = 0);
  const std::string& Path() const noexcept { return path_; }
  int SystemError() const noexcept { return error_; }

 private:
  std::string path_;
  int error_;
};
class EFCreateError : public Exception {
 public:
  // Why an output was refused; each has its own sentence, all of them name
  // the path (for a link: the link).
  enum class Why {
    CannotCreate,  // "ファイル %s を作成できません"
    ForeignLink,   // a link someone else planted in a shared sticky folder
    LinkLoop,      // too many links, or one that cannot be read
    Directory,     // a folder named as the output
    NotAFile,      // a block device or other kind that is neither file nor stream
    NoReader,      // a FIFO that nobody reads
  };
  explicit EFCreateError(const std::string& path, int error = 0, Why why = Why::CannotCreate);
  const std::string& Path() const noexcept { return path_; }
  int SystemError() const noexcept { return error_; }
  Why Reason() const noexcept { return why_; }

 private:
  std::string path_;
  int error_;
  Why why_;
};
// The system's text for an errno ("" for 0), for a message's second line.
std::string SystemErrorText(int error);
// A read or write that failed part-way through a file the program was using.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A picture (or working bitmap) larger than this program will allocate.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
};

// The slide list could not store an entry: "行を挿入できません".
class EListError : public Exception {
 public:
  EListError();
};

// The platform refused a timer: "タイマーを取得できません".
class ETimerError : public Exception {
 public:
  ETimerError();
};

}  // namespace mivrel
