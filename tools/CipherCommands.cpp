// encipher and decipher: the viewer's transform with the keys the viewer
// uses, streamed, so that OUT holds all of the new bytes or is left as it was.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "io/FileStream.h"
#include "io/OutputFile.h"
#include "io/Paths.h"
#include "protect/EZXor.h"
#include "protect/EncryptedImages.h"
#include "tools/PieceStreams.h"
#include "tools/Messages.h"
#include "tools/Tool.h"
#include "image/SlideKind.h"

namespace mivrel::tool {

namespace {

// The first bytes of a stream through the transform keyed by `password`.
std::vector<uint8_t> TransformBytes(const uint8_t* data, size_t size, const std::string& password) {
  TEZXor cipher;
  TMemoryStream in(std::vector<uint8_t>(data, data + size));
  TMemoryStream out;
  XorTransform(cipher, in, out, password);
  return std::move(out.Data());
}

// One run of encipher or decipher, as the command line gave it.
struct CipherJob {
  bool encipher;
  bool force;
  std::string in, out, userId;
  std::string inExt, outExt;  // upper-cased; empty for a stream
};

CipherJob CipherJobFrom(const ParsedArgs& p, bool encipher) {
  if (p.positional.size() != 2)
    throw UsageError(encipher ? Tr("encipher takes IN and OUT") : Tr("decipher takes IN and OUT"));
  CipherJob job{encipher, p.Has("force"), p.positional[0], p.positional[1], "", "", ""};
  // A typing slip at the prompt would make a file nobody can decipher.
  const std::optional<std::string> userId = UserIdFrom(p, job.in == kStreamName, encipher);
  if (!userId)
    throw UsageError(encipher
                         ? Tr("encipher needs --user-id or --user-id-file (standard input is no terminal to ask on)")
                         : Tr("decipher needs --user-id or --user-id-file (standard input is no terminal to ask on)"));
  CheckUserId(*userId);
  job.userId = *userId;
  // The viewer knows an enciphered picture's kind by its extension only.
  job.inExt = job.in == kStreamName ? "" : UpperFileExt(job.in);
  job.outExt = job.out == kStreamName ? "" : UpperFileExt(job.out);
  return job;
}

// The kinds that hold `reader`'s pictures, enciphered or plain.
std::vector<const SlideKind*> KindsHolding(SlideReader reader, bool enciphered) {
  std::vector<const SlideKind*> kinds;
  for (const SlideKind& kind : kSlideKinds)
    if (kind.reader == reader && kind.enciphered == enciphered) kinds.push_back(&kind);
  return kinds;
}

// ".jpg or .jpeg".
std::string ExtensionsText(const std::vector<const SlideKind*>& kinds) {
  std::string text;
  for (const SlideKind* kind : kinds) {
    const std::string extension = LowerExtension(*kind);
    // TRANSLATORS: two extensions, or a list of them and one more: ".jpg or .jpeg".
    text = text.empty() ? extension : Fill(Tr("%s or %s"), {text, extension});
  }
  return text;
}

// A named OUT the viewer would not list as IN's kind is written all the
// same, with a warning: encipher makes IN's picture the enciphered kind of
// its reader, decipher makes it a plain one.
void WarnOfHiddenOutput(const CipherJob& job) {
  if (job.out == kStreamName) return;
  const SlideKind* in = SlideKindOf(job.inExt);
  if (!in || in->enciphered == job.encipher) return;
  const std::vector<const SlideKind*> shown = KindsHolding(in->reader, job.encipher);
  for (const SlideKind* kind : shown)
    if (kind->extension == job.outExt) return;
  const std::string format(PictureFormatName(in->reader));
  if (job.encipher)
    // TRANSLATORS: a picture format ("BMP") and the extensions of its enciphered kind (".bmr").
    Warn(job.out, Fill(Tr("the viewer shows an enciphered %s file only under the extension %s"),
                       {format, ExtensionsText(shown)}));
  else
    // TRANSLATORS: an enciphered kind's extension (".jmr"), its picture format ("JPEG"), and the extensions the
    // viewer shows that format under (".jpg or .jpeg").
    Warn(job.out, Fill(Tr("a deciphered %s file is a %s file; the viewer shows it only as %s"),
                       {LowerExtension(*in), format, ExtensionsText(shown)}));
}

// For decipher of an enciphered picture: bytes that begin as no picture
// mean a wrong user ID, and nothing is written (unless --force).
StartCheck DecipheredPictureCheck(const CipherJob& job) {
  const bool enciphered = job.in == kStreamName || IsEncipheredKind(job.inExt);
  if (!enciphered || job.force) return {};
  return [in = job.in](const uint8_t* start, size_t size) {
    if (!StartsAsPicture(start, size))
      throw Failure(in, Tr("deciphers into neither a BMP nor a JPEG file; the user ID is probably wrong"
                           " (--force writes it anyway)"));
  };
}

// For encipher: IN should be a picture, and not one enciphered already. The
// transform is its own inverse, so a picture this user ID enciphered comes
// out of it beginning as a picture, while IN itself begins as none. (Some
// user IDs leave the first bytes as they are: then both begin as one.)
StartCheck PlainPictureCheck(const CipherJob& job) {
  return [job](const uint8_t* start, size_t size) {
    const std::vector<uint8_t> in = TransformBytes(start, std::min<size_t>(size, 16), job.userId);
    const bool plainPicture = StartsAsPicture(in.data(), in.size());
    const bool encipheredPicture = !plainPicture && StartsAsPicture(start, size);
    if (!job.force && (encipheredPicture || IsEncipheredKind(job.inExt)))
      throw Failure(job.in, Tr("is an enciphered picture already (--force enciphers it again)"));
    if (!plainPicture && !encipheredPicture)
      Warn(job.in, Tr("neither a BMP nor a JPEG file; the viewer will not show it once deciphered"));
  };
}

// IN opened as the viewer opens a picture: an existing regular file, no
// sharing. Nothing for "-".
void OpenSource(const std::string& in, std::optional<TFileStream>& file) {
  if (in == kStreamName) return;
  CheckReadableFile(in);
  try {
    file.emplace(in, TFileStream::Mode::OpenReadExclusive);
  } catch (const EFOpenError& e) {
    throw Failure(in, Fill(Tr("cannot open: %s"), {ReadFailureReason(in, e.SystemError())}));
  }
}

// OUT by the output rules; nothing for "-".
void OpenTarget(const std::string& out, mode_t permissions, std::optional<TOutputFile>& target) {
  if (out == kStreamName) return;
  try {
    target.emplace(out, TOutputFile::Options{permissions});
  } catch (const EFCreateError& e) {
    throw WriteFailure(out, e.SystemError());
  }
}

// IN through the transform into OUT, streamed. A named OUT gets all of the
// new bytes or keeps its old ones; "-" is standard input or output.
void TransformStream(const CipherJob& job, mode_t permissions, StartCheck checkStart) {
  TEZXor cipher;
  KeyCipher(cipher, job.userId);
  std::optional<TFileStream> file;
  OpenSource(job.in, file);
  StandardInputStream standardInput;
  PieceReader source(file ? static_cast<TStream&>(*file) : standardInput);
  std::optional<TOutputFile> target;
  OpenTarget(job.out, permissions, target);
  StandardOutputStream standardOutput;
  CipherSink sink(target ? static_cast<TStream&>(*target) : standardOutput, std::move(checkStart));
  cipher.Execute(source, sink);
  const bool passed = sink.Finish();
  // The transform takes a failed read for the end of the file: only a
  // complete output may take OUT's place.
  if (file && (file->Size() < 0 || sink.Written() != static_cast<uint64_t>(file->Size())))
    throw Failure(job.in, Fill(Tr("cannot read: %s"), {std::strerror(file->LastError() ? file->LastError() : EIO)}));
  if (!target) return;
  if (!passed) throw WriteFailure(job.out, target->LastError());
  try {
    target->Commit();
  } catch (const EFCreateError& e) {
    throw WriteFailure(job.out, e.SystemError());
  }
}

}  // namespace

int RunCipher(const std::vector<std::string>& args, bool encipher) {
  const std::vector<OptionDef> defs = {{"user-id", 'u', true}, {"user-id-file", 'U', true}, {"force", 'f', false}};
  const ParsedArgs p = ParseArgs(args, defs);
  if (AnsweredHelpOrVersion(p, encipher ? kCipherUsage : kDecipherUsage)) return kExitOk;
  const CipherJob job = CipherJobFrom(p, encipher);
  WarnOfHiddenOutput(job);
  // A deciphered picture is what the user ID protected: owner-only, as the
  // viewer's own temporary image files are.
  TransformStream(job, encipher ? 0666 : 0600, encipher ? PlainPictureCheck(job) : DecipheredPictureCheck(job));
  return kExitOk;
}

}  // namespace mivrel::tool
