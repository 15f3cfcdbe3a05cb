// mivrel-tool: makes the files the viewer reads (enciphered pictures, slide
// lists) and renders a picture as the window would show and save it. This is
// the commands library's entry; the program itself is the front, Launcher.c.
#include <getopt.h>

#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "io/Paths.h"
#include "base/Signals.h"
#include "tools/Messages.h"
#include "tools/Startup.h"
#include "tools/Tool.h"
#include "tools/WorkFolder.h"

namespace mivrel::tool {

namespace {


// As GNU programs give it: name and version, copyright, licence, warranty.
void PrintVersion() { Print(mivrel_tool_version_text()); }

// A code for each option that getopt_long hands back: the short letter, or
// one past the byte range for a long-only option.
constexpr int kLongOnlyBase = 256;
constexpr int kHelpCode = 'h';
constexpr int kVersionCode = kLongOnlyBase + 1000;

// The long options `word` ("--e", "--e=1") abbreviates, for a clear message.
std::vector<std::string> Candidates(const std::string& word, const std::vector<OptionDef>& defs) {
  std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::vector<std::string> out;
  for (const OptionDef& d : defs)
    if (std::string(d.longName).compare(0, name.size(), name) == 0) out.push_back(std::string("--") + d.longName);
  return out;
}

}  // namespace

bool ParsedArgs::Has(const std::string& longName) const {
  for (const auto& [n, v] : options)
    if (n == longName) return true;
  return false;
}

std::optional<std::string> ParsedArgs::Value(const std::string& longName) const {
  for (const auto& [n, v] : options)
    if (n == longName) return v;
  return std::nullopt;
}

namespace {

// The options a command takes, with --help and --version, as getopt_long
// wants them, and the way back from its codes to the options.
struct OptionTable {
  std::vector<OptionDef> defs;
  std::string shortOpts = ":";  // ":" first: a missing value is told apart from an unknown option
  std::vector<option> longOpts;

  explicit OptionTable(const std::vector<OptionDef>& given) : defs(given) {
    defs.push_back({"help", 'h', false});
    defs.push_back({"version", 0, false});
    for (size_t i = 0; i < defs.size(); ++i) {
      longOpts.push_back({defs[i].longName, defs[i].takesValue ? required_argument : no_argument, nullptr, CodeOf(i)});
      if (defs[i].shortName) {
        shortOpts += defs[i].shortName;
        if (defs[i].takesValue) shortOpts += ':';
      }
    }
    longOpts.push_back({nullptr, 0, nullptr, 0});
  }
  int CodeOf(size_t i) const {
    if (std::string(defs[i].longName) == "version") return kVersionCode;
    return defs[i].shortName ? static_cast<int>(static_cast<unsigned char>(defs[i].shortName))
                             : kLongOnlyBase + static_cast<int>(i);
  }
  const OptionDef* DefOf(int code) const {
    for (size_t i = 0; i < defs.size(); ++i)
      if (CodeOf(i) == code) return &defs[i];
    return nullptr;
  }
  // The option as the user wrote it: long if `word` was long or it has no letter.
  static std::string ShownName(const OptionDef& d, const std::string& word) {
    return word.rfind("--", 0) == 0 || !d.shortName ? std::string("--") + d.longName
                                                     : std::string("-") + d.shortName;
  }
};

// getopt_long's '?' or ':' for the option in `word` (`bad` the word it
// stopped at), as a usage error.
[[noreturn]] void ThrowOptionError(const OptionTable& table, int c, const std::string& word, const std::string& bad) {
  if (c == ':') {
    const OptionDef* d = table.DefOf(optopt);
    throw UsageError(Fill(Tr("option '%s' needs a value"), {d ? OptionTable::ShownName(*d, word) : word}));
  }
  if (optopt != 0) {
    if (const OptionDef* d = table.DefOf(optopt); d && !d->takesValue)
      throw UsageError(Fill(Tr("option '%s' takes no value"), {OptionTable::ShownName(*d, word)}));
    throw UsageError(Fill(Tr("unknown option '%s'"), {std::string("-") + static_cast<char>(optopt)}));
  }
  const std::vector<std::string> candidates = Candidates(bad, table.defs);
  if (candidates.size() > 1) {
    std::string list;
    for (const std::string& s : candidates) list += (list.empty() ? "" : ", ") + s;
    throw UsageError(Fill(Tr("option '%s' is ambiguous (%s)"), {bad.substr(0, bad.find('=')), list}));
  }
  throw UsageError(Fill(Tr("unknown option '%s'"), {bad.substr(0, bad.find('='))}));
}

}  // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& given) {
  const OptionTable table(given);

  // getopt_long permutes the words it is given, so it gets its own copies.
  std::vector<std::string> words = args;
  words.insert(words.begin(), "mivrel-tool");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  ParsedArgs out;
  opterr = 0;
  optind = 0;  // glibc: start afresh, as each command parses its own words
  for (;;) {
    const int last = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv.data(), table.shortOpts.c_str(), table.longOpts.data(), nullptr);
    if (c == -1) break;
    // The word that held the option just read (a short option in a group
    // may leave optind on the same word).
    const std::string word = argv[std::min(std::max(optind - 1, last), argc - 1)];
    if (c == '?' || c == ':') ThrowOptionError(table, c, word, c == '?' ? argv[optind - 1] : word);
    if (c == kHelpCode) {
      out.help = true;
      continue;
    }
    if (c == kVersionCode) {
      out.version = true;
      continue;
    }
    const OptionDef* d = table.DefOf(c);
    const std::string value = d->takesValue && optarg ? optarg : "";
    if (d->takesValue && out.Has(d->longName))
      throw UsageError(Fill(Tr("option '%s' is given twice"), {std::string("--") + d->longName}));
    out.options.emplace_back(d->longName, value);
  }
  for (int i = optind; i < argc; ++i) out.positional.push_back(argv[i]);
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

void Warn(const std::string& path, const std::string& text) {
  std::cerr << "mivrel-tool: " << Fill(Tr("%s: warning: %s"), {path, text}) << std::endl;
}

namespace {

int Dispatch(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError(Tr("no command given"));
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "encipher") return RunCipher(rest, true);
  if (command == "decipher") return RunCipher(rest, false);
  if (command == "list") return RunList(rest);
  if (command == "render") return RunRender(rest);
  if (command == "help") {
    Print(Tr(kOverviewUsage));
    return kExitOk;
  }
  if (!command.empty() && command[0] == '-' && command != kStreamName) {
    // Options before any command: only --help and --version mean anything.
    const ParsedArgs p = ParseArgs({command}, {});
    if (p.help || p.version) {
      if (!rest.empty()) throw UsageError(Fill(Tr("unexpected '%s' after '%s'"), {rest[0], command}));
      if (p.help) Print(Tr(kOverviewUsage));
      else PrintVersion();
      return kExitOk;
    }
  }
  throw UsageError(Fill(Tr("unknown command '%s'"), {command}));
}

// The --help a usage error points to.
std::string HelpHint(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "encipher" || args[0] == "decipher" || args[0] == "list" || args[0] == "render"))
    return "mivrel-tool " + args[0] + " --help";
  return "mivrel-tool --help";
}

}  // namespace

bool AnsweredHelpOrVersion(const ParsedArgs& p, const char* usage) {
  if (p.help) Print(Tr(usage));
  else if (p.version) PrintVersion();
  return p.help || p.version;
}

}  // namespace mivrel::tool

// Called by the front (Launcher.c) for every command line but "--version".
extern "C" __attribute__((visibility("default"))) int mivrel_tool_main(int argc, char** argv) {
  using namespace mivrel::tool;
  // A reader that goes away is seen as EPIPE, so the command unwinds (its
  // outputs abandoned, its scratch files deleted) before the process ends
  // by SIGPIPE.
  mivrel::IgnoreBrokenPipe();
  // Interrupt, terminate and hang-up are noted; the command stops at its
  // next step, and its outputs and scratch files go before the end below.
  mivrel::InstallTerminationHandlers();
  InitMessages();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A run killed outright (SIGKILL, a crash) could not remove its work
  // folder, which may hold a deciphered picture.
  SweepAbandonedWorkDirs();
  try {
    const int rc = Dispatch(args);
    StopIfInterrupted();
    return rc;
  } catch (const Interrupted&) {
    mivrel::EndBySignal(mivrel::TerminationSignal());
  } catch (const ReaderGone&) {
    mivrel::EndBySignal(SIGPIPE);
  } catch (const UsageError& e) {
    std::cerr << "mivrel-tool: " << e.what() << "\n"
              << Fill(Tr("Try '%s' for more information."), {HelpHint(args)}) << "\n";
    return kExitUsage;
  } catch (const ToolError& e) {
    std::cerr << "mivrel-tool: " << e.what() << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << "mivrel-tool: " << Tr("out of memory") << "\n";
  } catch (const mivrel::EOutOfMemory&) {
    std::cerr << "mivrel-tool: " << Tr("out of memory (the picture is larger than the viewer allocates)") << "\n";
  } catch (const std::exception& e) {
    // Anything the commands did not put in their own words.
    std::cerr << "mivrel-tool: " << TerminalText(e.what()) << "\n";
  }
  return kExitBadInput;
}
