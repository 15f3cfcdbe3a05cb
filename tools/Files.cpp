// encipher, decipher, list make, list show: the viewer's transform with the
// keys the viewer uses, written so that OUT holds all of the new bytes or is
// left as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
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
#include "tools/Tool.h"

namespace mivrel::tool {

const char* const kCipherUsage =
    "usage: mivrel-tool encipher [OPTION...] IN OUT\n"
    "\n"
    "Enciphers the picture IN with the user ID, as encrypted mode deciphers it:\n"
    "a BMP file becomes a .bmr file, a JPEG file a .jmr file. OUT is written as\n"
    "named; a warning says when its extension is not the one the viewer lists\n"
    "for IN's kind (.bmp -> .bmr, .jpg/.jpeg -> .jmr). \"-\" as IN reads standard\n"
    "input, as OUT writes standard output.\n"
    "\n"
    "  -u, --user-id=ID        the user ID (visible to other users in ps:\n"
    "                          prefer --user-id-file or the prompt)\n"
    "  -U, --user-id-file=FILE the user ID from the first line of FILE (\"-\" for\n"
    "                          standard input)\n"
    "  -h, --help              this text\n"
    "      --version           the program's version\n"
    "\n"
    "Without either option, the user ID is asked for (without echo) when\n"
    "standard input is a terminal. It is taken as the viewer's dialog takes it:\n"
    "its Shift-JIS bytes when it has them, else its UTF-8 bytes.\n";

const char* const kDecipherUsage =
    "usage: mivrel-tool decipher [OPTION...] IN OUT\n"
    "\n"
    "Deciphers the .bmr or .jmr file IN with the user ID into OUT (made\n"
    "readable by its owner only). \"-\" as IN reads standard input, as OUT\n"
    "writes standard output. The transform is its own inverse, so this is the\n"
    "same operation as encipher. When a .bmr or .jmr file (or standard input)\n"
    "deciphers into bytes that begin as neither a BMP nor a JPEG file, the\n"
    "user ID is probably wrong: nothing is written and the exit status is 1.\n"
    "\n"
    "  -u, --user-id=ID        the user ID (visible to other users in ps:\n"
    "                          prefer --user-id-file or the prompt)\n"
    "  -U, --user-id-file=FILE the user ID from the first line of FILE (\"-\" for\n"
    "                          standard input)\n"
    "  -f, --force             write the deciphered bytes even when they are no picture\n"
    "  -h, --help              this text\n"
    "      --version           the program's version\n"
    "\n"
    "Without --user-id or --user-id-file, the user ID is asked for (without\n"
    "echo) when standard input is a terminal.\n";

const char* const kListUsage =
    "usage: mivrel-tool list make [-H TEXT] OUT.slt PATH...\n"
    "       mivrel-tool list show FILE.slt\n"
    "\n"
    "make: writes an enciphered slide list whose entries are the PATHs in the\n"
    "      order given, after a header line (TEXT, by default \"Mivrel slide list\").\n"
    "      Paths are written as given; the viewer takes a relative one against\n"
    "      its current folder. OUT \"-\" writes standard output.\n"
    "show: prints the entries of a slide list, one a line, as the viewer's\n"
    "      list command reads them. The file is not changed. FILE \"-\" reads\n"
    "      standard input.\n"
    "\n"
    "  -H, --header=TEXT   the header line of list make\n"
    "  -h, --help          this text\n"
    "      --version       the program's version\n";

namespace {

std::vector<uint8_t> TransformBytes(const std::vector<uint8_t>& bytes, const std::string& password) {
  TEZXor cipher;
  TMemoryStream in(bytes);
  TMemoryStream out;
  XorTransform(cipher, in, out, password);
  return std::move(out.Data());
}

// The whole of `path` through the transform with `password` (text, made key
// bytes as the viewer makes them), in memory: for slide lists, which are
// small. The source is opened as the viewer opens it: an existing regular
// file, no sharing. "-" is standard input.
std::vector<uint8_t> TransformFile(const std::string& path, const std::string& password) {
  if (path == kStreamName) return TransformBytes(ReadStandardInput(), password);
  CheckReadableFile(path);
  TEZXor cipher;
  KeyCipher(cipher, password);
  std::optional<TFileStream> in;
  try {
    in.emplace(path, TFileStream::Mode::OpenReadExclusive);
  } catch (const EFOpenError&) {
    throw Failure(path, "cannot open: " + ReadFailureReason(path, errno));
  }
  const int64_t size = in->Size();
  TMemoryStream out;
  cipher.Execute(*in, out);
  // The transform takes a failed read for the end of the file; here that
  // would be a cut output file, so the length is checked.
  if (size < 0 || out.Data().size() != static_cast<uint64_t>(size))
    throw Failure(path, "cannot read: " + std::string(std::strerror(in->LastError() ? in->LastError() : EIO)));
  return std::move(out.Data());
}

// The transform's bytes on their way to OUT: passed on in pieces of a few
// MiB, so memory stays the same whatever the file's size; the first bytes
// are looked at before any byte leaves (a wrong user ID writes nothing);
// and a termination signal stops the run between pieces.
class CipherSink : public TStream {
 public:
  static constexpr size_t kPiece = size_t{4} << 20;
  // `checkStart` sees the first bytes (all of them when there are fewer).
  CipherSink(TStream& out, std::function<void(const uint8_t*, size_t)> checkStart)
      : out_(out), checkStart_(std::move(checkStart)) {
    buffer_.reserve(kPiece);
  }
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* data, size_t count) override {
    StopIfInterrupted();
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + count);
    written_ += count;
    if (buffer_.size() >= kPiece) Pass();
    return count;
  }
  // Passes on what is left; false when OUT took fewer bytes than given.
  bool Finish() {
    Pass();
    return ok_;
  }
  uint64_t Written() const { return written_; }

 private:
  void Pass() {
    if (!checked_) {
      checked_ = true;
      if (checkStart_) checkStart_(buffer_.data(), buffer_.size());
    }
    if (!buffer_.empty() && ok_ && out_.Write(buffer_.data(), buffer_.size()) != buffer_.size()) ok_ = false;
    buffer_.clear();
  }
  TStream& out_;
  std::function<void(const uint8_t*, size_t)> checkStart_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  bool checked_ = false;
  bool ok_ = true;
};

// A source read in large pieces: the transform asks for a block at a time,
// and a system call per block would cost more than the transform itself.
class PieceReader : public TStream {
 public:
  explicit PieceReader(TStream& in) : in_(in), buffer_(CipherSink::kPiece) {}
  size_t Read(void* data, size_t count) override {
    if (pos_ == end_) {
      pos_ = 0;
      end_ = in_.Read(buffer_.data(), buffer_.size());
    }
    const size_t n = std::min(count, end_ - pos_);
    std::memcpy(data, buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }

 private:
  TStream& in_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
};

// IN through the transform into OUT, streamed. A named OUT gets all of the
// new bytes or keeps its old ones; "-" is standard input or output.
void TransformStream(const std::string& in, const std::string& out, const std::string& password,
                     mode_t permissions, std::function<void(const uint8_t*, size_t)> checkStart) {
  TEZXor cipher;
  KeyCipher(cipher, password);
  std::optional<TFileStream> file;
  StandardInputStream standardInput;
  if (in != kStreamName) {
    CheckReadableFile(in);
    try {
      file.emplace(in, TFileStream::Mode::OpenReadExclusive);
    } catch (const EFOpenError& e) {
      throw Failure(in, "cannot open: " + ReadFailureReason(in, e.SystemError()));
    }
  }
  PieceReader source(file ? static_cast<TStream&>(*file) : standardInput);

  std::optional<TOutputFile> target;
  StandardOutputStream standardOutput;
  const auto cannotWrite = [&out](int error) {
    return Failure(out, "cannot write: " + WriteFailureReason(out, error), true);
  };
  if (out != kStreamName) {
    try {
      target.emplace(out, TOutputFile::Options{permissions});
    } catch (const EFCreateError& e) {
      throw cannotWrite(e.SystemError());
    }
  }
  CipherSink sink(target ? static_cast<TStream&>(*target) : standardOutput, std::move(checkStart));
  cipher.Execute(source, sink);
  const bool passed = sink.Finish();
  // The transform takes a failed read for the end of the file: only a
  // complete output may take OUT's place.
  if (file && (file->Size() < 0 || sink.Written() != static_cast<uint64_t>(file->Size())))
    throw Failure(in, "cannot read: " + std::string(std::strerror(file->LastError() ? file->LastError() : EIO)));
  if (!target) return;
  if (!passed) throw cannotWrite(target->LastError());
  try {
    target->Commit();
  } catch (const EFCreateError& e) {
    throw cannotWrite(e.SystemError());
  }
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
  } catch (const EFCreateError&) {
    const int err = errno;
    throw Failure(path, "cannot write: " + WriteFailureReason(path, err), true);
  }
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> wanted) {
  for (const char* w : wanted)
    if (ext == w) return true;
  return false;
}

}  // namespace

int RunCipher(const std::vector<std::string>& args, bool encipher) {
  const std::string command = encipher ? "encipher" : "decipher";
  std::vector<OptionDef> defs = {{"user-id", 'u', true}, {"user-id-file", 'U', true}};
  if (!encipher) defs.push_back({"force", 'f', false});
  const ParsedArgs p = ParseArgs(args, defs);
  if (p.help) {
    Print(encipher ? kCipherUsage : kDecipherUsage);
    return kExitOk;
  }
  if (VersionRequested(p)) return kExitOk;
  if (p.positional.size() != 2) throw UsageError(command + " takes IN and OUT");
  const std::string& in = p.positional[0];
  const std::string& out = p.positional[1];
  const std::optional<std::string> userId = UserIdFrom(p, in == kStreamName);
  if (!userId) throw UsageError(command + " needs --user-id or --user-id-file (standard input is no terminal to ask on)");
  CheckUserId(*userId);

  // The viewer knows an enciphered picture's kind by its extension only.
  const std::string inExt = in == kStreamName ? "" : UpperFileExt(in);
  const std::string outExt = out == kStreamName ? "" : UpperFileExt(out);
  if (out != kStreamName) {
    if (encipher) {
      if (inExt == ".BMP" && outExt != ".BMR")
        Warn(out, "the viewer shows an enciphered BMP file only under the extension .bmr");
      else if (OneOf(inExt, {".JPG", ".JPEG"}) && outExt != ".JMR")
        Warn(out, "the viewer shows an enciphered JPEG file only under the extension .jmr");
    } else {
      if (inExt == ".BMR" && outExt != ".BMP")
        Warn(out, "a deciphered .bmr file is a BMP file; the viewer shows it only as .bmp");
      else if (inExt == ".JMR" && !OneOf(outExt, {".JPG", ".JPEG"}))
        Warn(out, "a deciphered .jmr file is a JPEG file; the viewer shows it only as .jpg or .jpeg");
    }
  }

  const bool enciphered = in == kStreamName || IsEncipheredKind(inExt);
  std::function<void(const uint8_t*, size_t)> checkStart;
  if (!encipher && enciphered && !p.Has("force"))
    checkStart = [&in](const uint8_t* start, size_t size) {
      if (!StartsAsPicture(start, size))
        throw Failure(in, "deciphers into neither a BMP nor a JPEG file; the user ID is probably wrong"
                          " (--force writes it anyway)");
    };
  // A deciphered picture is what the user ID protected: owner-only, as the
  // viewer's own temporary image files are.
  TransformStream(in, out, *userId, encipher ? 0666 : 0600, std::move(checkStart));
  return kExitOk;
}

namespace {

constexpr const char* kDefaultHeader = "Mivrel slide list";

// A line of a slide list cannot hold its own line end or the end-of-text byte.
void CheckLine(const std::string& what, const std::string& text) {
  if (text.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos)
    throw ToolError(what + " holds CR, LF or the byte 0x1A, which end a line of a slide list: " + text);
}

int ListMake(const ParsedArgs& p) {
  if (p.positional.size() < 3) throw UsageError("list make takes OUT.slt and at least one PATH");
  const std::string& out = p.positional[1];
  const std::string header = p.Value("header").value_or(kDefaultHeader);
  CheckLine("the header", header);
  std::string text = header + "\r\n";
  for (size_t i = 2; i < p.positional.size(); ++i) {
    CheckLine("a path", p.positional[i]);
    text += p.positional[i];
    text += "\r\n";
  }
  if (out != kStreamName && UpperFileExt(out) != ".SLT")
    Warn(out, "the viewer's list command offers only files named *.slt");
  WriteOutput(out, TransformBytes(std::vector<uint8_t>(text.begin(), text.end()), ListPassword()), 0666);
  return kExitOk;
}

int ListShow(const ParsedArgs& p) {
  if (p.positional.size() != 2) throw UsageError("list show takes one FILE.slt");
  if (p.Has("header")) throw UsageError("--header belongs to list make");
  // Deciphered in memory: unlike the viewer's list command, the file on disk
  // is never plain text, not even for a moment.
  const std::vector<uint8_t> plain = TransformFile(p.positional[1], ListPassword());
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  std::string lines;
  for (const std::string& entry : SlideListEntries(text)) lines += SlidePathFromEntry(entry) + "\n";
  Print(lines);
  return kExitOk;
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  const ParsedArgs p = ParseArgs(args, {{"header", 'H', true}});
  if (p.help) {
    Print(kListUsage);
    return kExitOk;
  }
  if (VersionRequested(p)) return kExitOk;
  if (p.positional.empty()) throw UsageError("list needs make or show");
  if (p.positional[0] == "make") return ListMake(p);
  if (p.positional[0] == "show") return ListShow(p);
  throw UsageError("unknown list command '" + p.positional[0] + "'");
}

}  // namespace mivrel::tool
