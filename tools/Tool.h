// mivrel-tool: the viewer's own functions from the command line. Each
// command calls what the window calls; nothing here decides a rule of its own.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mivrel::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// A command line that does not fit the command: exit 2 with the command's usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionDef {
  const char* name;  // "--enlarge", "-o"
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // Options in the order given (render applies its operations in that order).
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;

  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;
};

// "--name VALUE" and "--name=VALUE"; "--" ends the options; "-h"/"--help"
// anywhere asks for help. An unknown option, a missing value or a value
// option given twice is a UsageError.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

// Relative paths are taken against the current folder.
std::string AbsolutePath(const std::string& path);

// Text for a terminal: the viewer's CR LF line breaks become LF.
std::string TerminalText(std::string text);
void Warn(const std::string& command, const std::string& text);

// The commands. Each returns the exit code; the viewer's errors (its
// exception classes) pass out to main, which prints them and exits 1.
int RunCipher(const std::vector<std::string>& args, bool encipher);
int RunList(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);

extern const char* const kCipherUsage;
extern const char* const kDecipherUsage;
extern const char* const kListUsage;
extern const char* const kRenderUsage;

}  // namespace mivrel::tool
