// encipher, decipher, list make, list show: the viewer's transform with the
// keys the viewer uses, written so that OUT holds all of the new bytes or is
// left as it was.
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "protect/Settings.h"
#include "protect/SlideListEntry.h"
#include "protect/SlideListFile.h"
#include "tools/Tool.h"

namespace mivrel::tool {

const char* const kCipherUsage =
    "usage: mivrel-tool encipher --user-id ID IN OUT\n"
    "\n"
    "Enciphers the picture IN with the user ID, as encrypted mode deciphers it:\n"
    "a BMP file becomes a .bmr file, a JPEG file a .jmr file. OUT is written as\n"
    "named; a warning says when its extension is not the one the viewer lists\n"
    "for IN's kind (.bmp -> .bmr, .jpg/.jpeg -> .jmr). The user ID is taken as\n"
    "the viewer's dialog takes it (its Shift-JIS bytes when it has them).\n";

const char* const kDecipherUsage =
    "usage: mivrel-tool decipher --user-id ID IN OUT\n"
    "\n"
    "Deciphers the .bmr or .jmr file IN with the user ID into OUT (made\n"
    "readable by its owner only). The transform is its own inverse, so this is\n"
    "the same operation as encipher; a wrong user ID gives bytes that are no\n"
    "picture, exactly as in the viewer.\n";

const char* const kListUsage =
    "usage: mivrel-tool list make OUT.slt PATH... [--header TEXT]\n"
    "       mivrel-tool list show FILE.slt\n"
    "\n"
    "make: writes an enciphered slide list whose entries are the PATHs in the\n"
    "      order given, after a header line (TEXT, by default \"Mivrel slide list\").\n"
    "      Paths are written as given; the viewer takes a relative one against\n"
    "      its current folder.\n"
    "show: prints the entries of a slide list, one a line, as the viewer's\n"
    "      list command reads them. The file is not changed.\n";

namespace {

// The whole of `path` through the transform with `password` (text, made key
// bytes as the viewer makes them). The source is opened as the viewer opens
// it: an existing regular file, no sharing.
std::vector<uint8_t> TransformFile(const std::string& path, const std::string& password) {
  TEZXor cipher;
  KeyCipher(cipher, password);  // EInvalidKey for an empty one
  TFileStream in(path, TFileStream::Mode::OpenReadExclusive);
  const int64_t size = in.Size();
  TMemoryStream out;
  cipher.Execute(in, out);
  // The transform takes a failed read for the end of the file; here that
  // would be a cut output file, so the length is checked.
  if (size < 0 || out.Data().size() != static_cast<uint64_t>(size))
    throw EInOutError("ファイル " + path + " を読み込めません");
  return std::move(out.Data());
}

std::vector<uint8_t> TransformBytes(std::string_view bytes, const std::string& password) {
  TEZXor cipher;
  TMemoryStream in(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  TMemoryStream out;
  XorTransform(cipher, in, out, password);
  return std::move(out.Data());
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted)
    if (ext == w) return true;
  return false;
}

}  // namespace

int RunCipher(const std::vector<std::string>& args, bool encipher) {
  const char* command = encipher ? "encipher" : "decipher";
  const ParsedArgs p = ParseArgs(args, {{"--user-id", true}});
  if (p.help) {
    std::cout << (encipher ? kCipherUsage : kDecipherUsage);
    return kExitOk;
  }
  const std::optional<std::string> userId = p.Value("--user-id");
  if (!userId) throw UsageError(std::string(command) + " needs --user-id");
  if (p.positional.size() != 2) throw UsageError(std::string(command) + " takes IN and OUT");
  const std::string& in = p.positional[0];
  const std::string& out = p.positional[1];

  // The viewer knows an enciphered picture's kind by its extension only.
  const std::string inExt = UpperFileExt(in);
  const std::string outExt = UpperFileExt(out);
  if (encipher) {
    if (inExt == ".BMP" && outExt != ".BMR")
      Warn(command, out + ": the viewer shows an enciphered BMP file only under the extension .bmr");
    else if (OneOf(inExt, {".JPG", ".JPEG"}) && outExt != ".JMR")
      Warn(command, out + ": the viewer shows an enciphered JPEG file only under the extension .jmr");
  } else {
    if (inExt == ".BMR" && outExt != ".BMP")
      Warn(command, out + ": a deciphered .bmr file is a BMP file; the viewer shows it only as .bmp");
    else if (inExt == ".JMR" && !OneOf(outExt, {".JPG", ".JPEG"}))
      Warn(command, out + ": a deciphered .jmr file is a JPEG file; the viewer shows it only as .jpg or .jpeg");
  }

  const std::vector<uint8_t> bytes = TransformFile(in, *userId);
  // A deciphered picture is what the user ID protected: owner-only, as the
  // viewer's own temporary image files are.
  WriteFileAtomically(out, bytes.data(), bytes.size(), encipher ? 0666 : 0600);
  return kExitOk;
}

namespace {

constexpr const char* kDefaultHeader = "Mivrel slide list";

// A line of a slide list cannot hold its own line end or the end-of-text byte.
void CheckLine(const std::string& what, const std::string& text) {
  if (text.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos)
    throw Exception(what + " holds CR, LF or the byte 0x1A, which end a line of a slide list: " + text);
}

int ListMake(const ParsedArgs& p) {
  if (p.positional.size() < 3) throw UsageError("list make takes OUT.slt and at least one PATH");
  const std::string& out = p.positional[1];
  const std::string header = p.Value("--header").value_or(kDefaultHeader);
  CheckLine("the header", header);
  std::string text = header + "\r\n";
  for (size_t i = 2; i < p.positional.size(); ++i) {
    CheckLine("a path", p.positional[i]);
    text += p.positional[i];
    text += "\r\n";
  }
  if (UpperFileExt(out) != ".SLT")
    Warn("list make", out + ": the viewer's list command offers only files named *.slt");
  const std::vector<uint8_t> bytes = TransformBytes(text, ListPassword());
  WriteFileAtomically(out, bytes.data(), bytes.size());
  return kExitOk;
}

int ListShow(const ParsedArgs& p) {
  if (p.positional.size() != 2) throw UsageError("list show takes one FILE.slt");
  if (p.Has("--header")) throw UsageError("--header belongs to list make");
  // Deciphered in memory: unlike the viewer's list command, the file on disk
  // is never plain text, not even for a moment.
  const std::vector<uint8_t> plain = TransformFile(p.positional[1], ListPassword());
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  for (const std::string& entry : SlideListEntries(text)) std::cout << SlidePathFromEntry(entry) << "\n";
  return kExitOk;
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  const ParsedArgs p = ParseArgs(args, {{"--header", true}});
  if (p.help) {
    std::cout << kListUsage;
    return kExitOk;
  }
  if (p.positional.empty()) throw UsageError("list needs make or show");
  if (p.positional[0] == "make") return ListMake(p);
  if (p.positional[0] == "show") return ListShow(p);
  throw UsageError("unknown list command " + p.positional[0]);
}

}  // namespace mivrel::tool
