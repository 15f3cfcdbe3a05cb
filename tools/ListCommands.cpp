// list make and list show: slide lists enciphered with the viewer's list
// key, made and read in memory (they are small).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "protect/Settings.h"
#include "protect/SlideListEntry.h"
#include "protect/SlideListFile.h"
#include "tools/Messages.h"
#include "tools/Tool.h"

namespace mivrel::tool {

namespace {

constexpr const char* kDefaultHeader = "Mivrel slide list";

std::vector<uint8_t> TransformBytes(const std::vector<uint8_t>& bytes, const std::string& password) {
  TEZXor cipher;
  TMemoryStream in(bytes);
  TMemoryStream out;
  XorTransform(cipher, in, out, password);
  return std::move(out.Data());
}

// The whole of `path` through the transform with `password` (text, made key
// bytes as the viewer makes them). The source is opened as the viewer opens
// it: an existing regular file, no sharing. "-" is standard input.
std::vector<uint8_t> TransformFile(const std::string& path, const std::string& password) {
  if (path == kStreamName) return TransformBytes(ReadStandardInput(), password);
  CheckReadableFile(path);
  TEZXor cipher;
  KeyCipher(cipher, password);
  std::optional<TFileStream> in;
  try {
    in.emplace(path, TFileStream::Mode::OpenReadExclusive);
  } catch (const EFOpenError& e) {
    throw Failure(path, Fill(Tr("cannot open: %s"), {ReadFailureReason(path, e.SystemError())}));
  }
  const int64_t size = in->Size();
  TMemoryStream out;
  cipher.Execute(*in, out);
  // The transform takes a failed read for the end of the file; here that
  // would be a cut output file, so the length is checked.
  if (size < 0 || out.Data().size() != static_cast<uint64_t>(size))
    throw Failure(path, Fill(Tr("cannot read: %s"), {std::strerror(in->LastError() ? in->LastError() : EIO)}));
  return std::move(out.Data());
}

// OUT as a whole: standard output, or a named file through the viewer's
// writer (a complete copy renamed into place).
void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, mode_t permissions) {
  if (path == kStreamName) {
    WriteStandardOutput(bytes.data(), bytes.size());
    return;
  }
  try {
    WriteFileAtomically(path, bytes.data(), bytes.size(), permissions);
  } catch (const EFCreateError& e) {
    throw WriteFailure(path, e.SystemError());
  }
}

// A line of a slide list cannot hold its own line end or the end-of-text
// byte; `what` is the message that says so.
void CheckLine(const char* what, const std::string& text) {
  if (text.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos) throw ToolError(Fill(Tr(what), {text}));
}

// The plain text of a list: the header line, then one path a line, CR LF.
std::string ListText(const std::string& header, const std::vector<std::string>& paths) {
  CheckLine(NoTr("the header holds CR, LF or the byte 0x1A, which end a line of a slide list: %s"), header);
  std::string text = header + "\r\n";
  for (const std::string& path : paths) {
    CheckLine(NoTr("a path holds CR, LF or the byte 0x1A, which end a line of a slide list: %s"), path);
    text += path + "\r\n";
  }
  return text;
}

int ListMake(const ParsedArgs& p) {
  if (p.positional.size() < 3) throw UsageError(Tr("list make takes OUT.slt and at least one PATH"));
  const std::string& out = p.positional[1];
  const std::string text = ListText(p.Value("header").value_or(kDefaultHeader),
                                    std::vector<std::string>(p.positional.begin() + 2, p.positional.end()));
  if (out != kStreamName && UpperFileExt(out) != ".SLT")
    Warn(out, Tr("the viewer's list command offers only files named *.slt"));
  WriteOutput(out, TransformBytes(std::vector<uint8_t>(text.begin(), text.end()), ListPassword()), 0666);
  return kExitOk;
}

// Whether `text` holds a control byte (DEL included) other than `allowed`.
bool HoldsControlBytes(std::string_view text, std::string_view allowed) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b == 0x7f) && allowed.find(c) == std::string_view::npos) return true;
  }
  return false;
}

// What the list key makes of a slide list is text: entry lines that hold no
// control byte but tab. The header is read and ignored whatever it holds,
// and an empty file or a header alone is a list without entries, as the
// viewer reads them. Any other file deciphers into bytes of every value,
// and a picture's first bytes often give the end-of-text byte before any
// line end (with the built-in key every 0 byte at one place in five does):
// so what follows that byte, which the viewer never reads, is text too.
bool IsSlideListText(std::string_view text, const std::vector<std::string>& paths) {
  const size_t eot = text.find('\x1a');
  if (eot != std::string_view::npos && HoldsControlBytes(text.substr(eot), "\t\r\n\x1a")) return false;
  for (const std::string& path : paths)
    if (HoldsControlBytes(path, "\t")) return false;
  return true;
}

int ListShow(const ParsedArgs& p) {
  if (p.positional.size() != 2) throw UsageError(Tr("list show takes one FILE.slt"));
  if (p.Has("header")) throw UsageError(Tr("--header belongs to list make"));
  // Deciphered in memory, as the viewer's list command does: the file on
  // disk is never plain text.
  const std::vector<uint8_t> plain = TransformFile(p.positional[1], ListPassword());
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  std::vector<std::string> paths;
  for (const std::string& entry : SlideListEntries(text)) paths.push_back(SlidePathFromEntry(entry));
  if (!IsSlideListText(text, paths))
    throw Failure(p.positional[1], Tr("not a slide list: the list key deciphers it into no text"));
  std::string lines;
  for (const std::string& path : paths) lines += path + "\n";
  Print(lines);
  return kExitOk;
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  const ParsedArgs p = ParseArgs(args, {{"header", 'H', true}});
  if (AnsweredHelpOrVersion(p, kListUsage)) return kExitOk;
  if (p.positional.empty()) throw UsageError(Tr("list needs make or show"));
  if (p.positional[0] == "make") return ListMake(p);
  if (p.positional[0] == "show") return ListShow(p);
  throw UsageError(Fill(Tr("unknown list command '%s'"), {p.positional[0]}));
}

}  // namespace mivrel::tool
