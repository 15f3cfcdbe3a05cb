// The program's general exception classes (files, I/O, memory). Every error
// carries the one sentence the user is shown; handlers catch by class,
// everything else reaches the default error display. Each room keeps its own
// errors beside the code that raises them.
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
    ForeignFifo,   // a FIFO someone else made in a shared sticky folder
    ForeignFile,   // a file of someone else's in a shared sticky folder
    LinkLoop,      // too many links, or one that cannot be read
    Directory,     // a folder named as the output
    NotAFile,      // a block device or other kind that is neither file nor stream
    NoReader,      // a FIFO that nobody reads
    OwnDescriptor, // /proc/self/fd/N of a descriptor the program opened for itself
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

}  // namespace mivrel
