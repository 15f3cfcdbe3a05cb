// The tool's ends of the command line: standard input and output with every
// failure told, the system's reason for a file that failed, and the user ID
// from an option, a file or the terminal.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "io/Descriptors.h"
#include "io/FileStream.h"
#include "base/Errors.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "base/Signals.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "tools/Messages.h"
#include "tools/Tool.h"

namespace mivrel::tool {

namespace {

std::string ShownName(const std::string& path, bool output) {
  if (path == kStreamName) return output ? Tr("standard output") : Tr("standard input");
  return path;
}

std::string Reason(int err) { return std::strerror(err); }

// " (LINK)" when the link at fault is not the name given itself.
std::string Where(const std::string& link, const std::string& given) {
  return link == given ? std::string() : " (" + link + ")";
}

}  // namespace

ToolError Failure(const std::string& path, const std::string& what, bool output) {
  return ToolError(ShownName(path, output) + ": " + what);
}

void StopIfSignalled(int error) {
  if (error == EPIPE) throw ReaderGone();
  if (error == EINTR && TerminationRequested()) throw Interrupted();
}

ToolError WriteFailure(const std::string& path, int error, const std::string& lookedUp) {
  StopIfSignalled(error);
  return Failure(path, Fill(Tr("cannot write: %s"), {WriteFailureReason(lookedUp.empty() ? path : lookedUp, error)}),
                 true);
}

namespace {

// One read of standard input once it has bytes: a terminal or a pipe that
// gives nothing is waited on only until a termination signal.
size_t ReadSomeStandardInput(void* buffer, size_t count) {
  for (;;) {
    if (!AwaitReadyOrTermination(STDIN_FILENO, POLLIN)) throw Interrupted();
    const ssize_t n = ::read(STDIN_FILENO, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN)
      throw Failure(kStreamName, Fill(Tr("cannot read: %s"), {Reason(errno)}));
  }
}

}  // namespace

std::vector<uint8_t> ReadStandardInput() {
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  while (const size_t n = ReadSomeStandardInput(buf, sizeof buf)) data.insert(data.end(), buf, buf + n);
  return data;
}

void WriteStandardOutput(const void* data, size_t size) {
  int error = 0;
  if (WriteAll(STDOUT_FILENO, data, size, error, true) == size) return;
  StopIfSignalled(error);
  throw Failure(kStreamName, Fill(Tr("cannot write: %s"), {Reason(error)}), true);
}

size_t StandardInputStream::Read(void* buffer, size_t count) { return ReadSomeStandardInput(buffer, count); }

size_t StandardOutputStream::Write(const void* buffer, size_t count) {
  WriteStandardOutput(buffer, count);
  return count;
}

void StopIfInterrupted() {
  if (TerminationRequested()) throw Interrupted();
}

void Print(const std::string& text) { WriteStandardOutput(text.data(), text.size()); }

std::string ReadFailureReason(const std::string& path, int savedErrno) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Reason(errno);
  if (S_ISDIR(st.st_mode)) return Reason(EISDIR);
  if (!S_ISREG(st.st_mode)) return Tr("not a regular file");
  if (::access(path.c_str(), R_OK) != 0) return Reason(errno);
  // The viewer opens its files unshared, by an advisory lock.
  if (savedErrno == EWOULDBLOCK) return Tr("in use by another program");
  return savedErrno ? Reason(savedErrno) : Tr("cannot be read");
}

std::string WriteFailureReason(const std::string& path, int savedErrno) {
  // What the output rules refuse, in their own words.
  try {
    ResolveOutputTarget(path);
  } catch (const EFCreateError& e) {
    switch (e.Reason()) {
      case EFCreateError::Why::ForeignLink:
        return Fill(Tr("a symbolic link that another user put in a shared folder%s; it is not followed"),
                    {Where(e.Path(), path)});
      case EFCreateError::Why::ForeignFifo:
        return Fill(Tr("a FIFO that another user made in a shared folder%s; it is not written"),
                    {Where(e.Path(), path)});
      case EFCreateError::Why::ForeignFile:
        return Fill(Tr("a file of another user's in a shared folder%s; it is not replaced"), {Where(e.Path(), path)});
      case EFCreateError::Why::LinkLoop:
        return Fill(Tr("its symbolic links cannot be followed%s"), {Where(e.Path(), path)});
      case EFCreateError::Why::Directory: return Reason(EISDIR);
      case EFCreateError::Why::NotAFile: return Tr("not a kind of file that can be written");
      case EFCreateError::Why::NoReader: return Tr("a FIFO that nobody reads");
      case EFCreateError::Why::OwnDescriptor: return Tr("a descriptor the tool opened for its own use; it is not written");
      case EFCreateError::Why::CannotCreate: break;
    }
  }
  struct stat st;
  if (savedErrno == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
    return Tr("a FIFO that nobody reads");
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Reason(EISDIR);
  std::string dir = ExtractFileDir(path);
  if (dir.empty()) dir = ".";
  if (::stat(dir.c_str(), &st) != 0) return Reason(errno);
  if (!S_ISDIR(st.st_mode)) return Reason(ENOTDIR);
  if (::access(dir.c_str(), W_OK) != 0) return Reason(errno);
  return savedErrno ? Reason(savedErrno) : Tr("the write failed");
}

void CheckReadableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
    throw Failure(path, Fill(Tr("cannot open: %s"), {ReadFailureReason(path, 0)}));
}

void CheckUserId(const std::string& userId) {
  // The viewer's own keying decides what a user ID may be.
  TEZXor cipher;
  try {
    KeyCipher(cipher, userId);
  } catch (const EInvalidKey&) {
    throw ToolError(Tr("the user ID is empty; it needs at least one character"));
  }
}

namespace {

// The terminal's settings while echo is off, put back by a signal too.
struct termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

void RestoreTerminalAndDie(int sig) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string FirstLine(std::string text) {
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string PromptWithoutEcho(const char* prompt) {
  if (::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0)
    throw Failure(kStreamName, Fill(Tr("cannot read: %s"), {Reason(errno)}));
  struct sigaction restore {}, oldInt {}, oldTerm {}, oldHup {};
  restore.sa_handler = RestoreTerminalAndDie;
  ::sigaction(SIGINT, &restore, &oldInt);
  ::sigaction(SIGTERM, &restore, &oldTerm);
  ::sigaction(SIGHUP, &restore, &oldHup);
  struct termios quiet = gSavedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  gEchoOff = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  // Asked only now: what is typed once the prompt shows is never flushed
  // away by the switch above, nor echoed.
  std::cerr << prompt << std::flush;
  std::string line;
  int err = 0;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  gEchoOff = 0;
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  if (err) throw Failure(kStreamName, Fill(Tr("cannot read: %s"), {Reason(err)}));
  return FirstLine(line);
}

}  // namespace

std::optional<std::string> UserIdFrom(const ParsedArgs& p, bool stdinTaken, bool confirm) {
  const std::optional<std::string> given = p.Value("user-id");
  const std::optional<std::string> file = p.Value("user-id-file");
  if (given && file) throw UsageError(Tr("give --user-id or --user-id-file, not both"));
  if (given) return given;
  if (file) {
    if (*file == kStreamName) {
      if (stdinTaken) throw UsageError(Tr("standard input cannot hold both IN and the user ID"));
      const std::vector<uint8_t> bytes = ReadStandardInput();
      return FirstLine(std::string(bytes.begin(), bytes.end()));
    }
    CheckReadableFile(*file);
    try {
      const std::vector<uint8_t> bytes = ReadWholeFile(*file);
      return FirstLine(std::string(bytes.begin(), bytes.end()));
    } catch (const EFOpenError& e) {
      throw Failure(*file, Fill(Tr("cannot open: %s"), {ReadFailureReason(*file, e.SystemError())}));
    }
  }
  if (stdinTaken || !::isatty(STDIN_FILENO)) return std::nullopt;
  const std::string typed = PromptWithoutEcho(Tr("User ID: "));
  if (confirm && PromptWithoutEcho(Tr("User ID again: ")) != typed)
    throw ToolError(Tr("the two user IDs typed differ; nothing is written"));
  return typed;
}

}  // namespace mivrel::tool
