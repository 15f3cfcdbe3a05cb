// mivrel-tool: the viewer's own functions from the command line. Each
// command calls what the window calls; nothing here decides a rule of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/FileStream.h"

namespace mivrel::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// The name that stands for standard input or output.
inline constexpr const char* kStreamName = "-";

// A command line that does not fit the command: one line saying what is
// wrong, then a pointer to the command's --help; exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad input or a failed file: the whole message after "mivrel-tool: ",
// usually "PATH: what happened: reason"; exit 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write found its reader gone (EPIPE): the command unwinds as for a
// signal and main ends by SIGPIPE, silently, as a pipeline expects.
class ReaderGone {};

// SIGINT, SIGTERM or SIGHUP arrived: the command unwinds (its outputs
// abandoned, its scratch files deleted) and main ends by that signal.
class Interrupted {};
// Throws Interrupted once a termination signal has arrived.
void StopIfInterrupted();

// For the errno a read or write failed with: ReaderGone for EPIPE,
// Interrupted for EINTR once a termination signal has arrived.
void StopIfSignalled(int error);

// "PATH: what", with "-" shown as the stream it stands for.
ToolError Failure(const std::string& path, const std::string& what, bool output = false);
// "PATH: cannot write: reason" for an output that failed with `error`; the
// reason is looked up at `lookedUp` (PATH made absolute, when the process's
// folder has changed since). Throws as StopIfSignalled does first.
ToolError WriteFailure(const std::string& path, int error, const std::string& lookedUp = {});

struct OptionDef {
  const char* longName;  // "enlarge" for --enlarge
  char shortName;        // 'e' for -e, 0 for none
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Options by long name, in the order given (render applies its operations
  // in that order).
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;
  bool version = false;

  bool Has(const std::string& longName) const;
  std::optional<std::string> Value(const std::string& longName) const;
};

// getopt_long over `args` (the words after the command): short and long
// forms, "--name=VALUE", "-oVALUE", unambiguous abbreviations, "--" ends
// the options, "-" is a word. -h/--help and --version are added to `defs`.
// An unknown, ambiguous or malformed option, or a value option given twice,
// is a UsageError.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);
// Prints `usage` for --help, or the version for --version; true when it did
// (the command is done).
bool AnsweredHelpOrVersion(const ParsedArgs& p, const char* usage);

// Relative paths are taken against the current folder.
std::string AbsolutePath(const std::string& path);

// Text for a terminal: the viewer's CR LF line breaks become LF.
std::string TerminalText(std::string text);
void Warn(const std::string& path, const std::string& text);

// Standard streams, with every failure a ToolError ("standard output:
// cannot write: No space left on device"). A terminal or pipe that gives or
// takes nothing is waited on only until a termination signal, which ends
// the command as Interrupted. SIGPIPE is ignored while the
// command runs, so that a closed pipe first unwinds it (its scratch files
// go) and only then ends the process by SIGPIPE.
std::vector<uint8_t> ReadStandardInput();
void WriteStandardOutput(const void* data, size_t size);
// The same as streams, for bytes that are passed on as they come.
class StandardInputStream : public TStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void*, size_t) override { return 0; }
};
class StandardOutputStream : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override;
};
void Print(const std::string& text);

// Why `path` could not be opened for reading, or written: the system's
// reason, found again by looking at the path (the viewer's file errors
// carry only the path). `savedErrno` is the errno seen when it failed.
std::string ReadFailureReason(const std::string& path, int savedErrno);
std::string WriteFailureReason(const std::string& path, int savedErrno);
// A named input that cannot be read as a file: ToolError "PATH: cannot open: reason".
void CheckReadableFile(const std::string& path);

// The user ID: --user-id, else --user-id-file (first line; "-" for
// standard input), else a prompt without echo when standard input is a
// terminal. nullopt when none of these applies. `stdinTaken` says that IN is
// standard input, so neither the file "-" nor the prompt may read it.
// With `confirm`, the prompt asks twice and the two must match.
std::optional<std::string> UserIdFrom(const ParsedArgs& p, bool stdinTaken, bool confirm = false);
// The user ID checked as the viewer keys it: an empty one is a ToolError.
void CheckUserId(const std::string& userId);

// The commands. Each returns the exit code; errors pass out to main as
// UsageError or ToolError, the viewer's own exceptions as they are.
int RunCipher(const std::vector<std::string>& args, bool encipher);
int RunList(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);

extern const char* const kOverviewUsage;
extern const char* const kCipherUsage;
extern const char* const kDecipherUsage;
extern const char* const kListUsage;
extern const char* const kRenderUsage;

}  // namespace mivrel::tool
