// mivrel-tool: makes the files the viewer reads (enciphered pictures, slide
// lists) and renders a picture as the window would show and save it.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "tools/Tool.h"

#ifndef MIVREL_VERSION
#define MIVREL_VERSION "unknown"
#endif

namespace mivrel::tool {

namespace {

const char* const kOverview =
    "usage: mivrel-tool COMMAND [ARGS...]\n"
    "\n"
    "Commands (each takes --help):\n"
    "  encipher --user-id ID IN OUT      a .bmp as .bmr or a .jpg as .jmr, for encrypted mode\n"
    "  decipher --user-id ID IN OUT      the picture back from a .bmr or .jmr\n"
    "  list make OUT.slt PATH... [--header TEXT]\n"
    "                                    an enciphered slide list of the paths, in order\n"
    "  list show FILE.slt                its entries, one a line (the file is not changed)\n"
    "  render IN -o OUT [--panel WxH] [--enlarge] [--user-id ID]\n"
    "         [--rotate] [--sepia] [--negative] [--emboss]\n"
    "                                    IN fitted, altered and saved as the viewer does\n"
    "\n"
    "Exit status: 0 done, 1 bad input (the viewer's message on stderr), 2 usage.\n";

}  // namespace

bool ParsedArgs::Has(const std::string& name) const {
  for (const auto& [n, v] : options)
    if (n == name) return true;
  return false;
}

std::optional<std::string> ParsedArgs::Value(const std::string& name) const {
  for (const auto& [n, v] : options)
    if (n == name) return v;
  return std::nullopt;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs) {
  ParsedArgs out;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionDef* def = nullptr;
    for (const OptionDef& s : defs)
      if (name == s.name) def = &s;
    if (!def) throw UsageError("unknown option " + name);
    std::string value;
    if (def->takesValue) {
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else {
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
        value = args[++i];
      }
      if (out.Has(name)) throw UsageError(name + " is given twice");
    } else if (eq != std::string::npos) {
      throw UsageError(name + " takes no value");
    }
    out.options.emplace_back(name, value);
  }
  return out;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == kPathSeparator) return path;
  return JoinPath(GetCurrentDir(), path);
}

std::string TerminalText(std::string text) {
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.erase(p, 1);
  return text;
}

void Warn(const std::string& command, const std::string& text) {
  std::cerr << "mivrel-tool " << command << ": warning: " << text << "\n";
}

namespace {

// The usage of the command named by `args`, for a usage error.
const char* UsageFor(const std::vector<std::string>& args) {
  if (args.empty()) return kOverview;
  if (args[0] == "encipher") return kCipherUsage;
  if (args[0] == "decipher") return kDecipherUsage;
  if (args[0] == "list") return kListUsage;
  if (args[0] == "render") return kRenderUsage;
  return kOverview;
}

int Dispatch(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kOverview;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << "mivrel-tool " MIVREL_VERSION "\n";
    return kExitOk;
  }
  if (command == "encipher") return RunCipher(rest, true);
  if (command == "decipher") return RunCipher(rest, false);
  if (command == "list") return RunList(rest);
  if (command == "render") return RunRender(rest);
  throw UsageError("unknown command " + command);
}

}  // namespace

}  // namespace mivrel::tool

int main(int argc, char** argv) {
  using namespace mivrel::tool;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const int rc = Dispatch(args);
    std::cout.flush();
    return std::cout ? rc : kExitBadInput;
  } catch (const UsageError& e) {
    std::cerr << "mivrel-tool: " << e.what() << "\n\n" << UsageFor(args);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    std::cerr << TerminalText(mivrel::EOutOfMemory().Message()) << "\n";
  } catch (const std::exception& e) {
    // The viewer's own errors carry the sentence its error display shows.
    std::cerr << TerminalText(e.what()) << "\n";
  }
  return kExitBadInput;
}
