#include "protect/EncryptedImages.h"

#include "base/TextEncoding.h"
#include "io/Paths.h"
#include "protect/PrivateFile.h"

namespace mivrel {

void DeleteTempImageFiles(const std::string& workDir) {
  DeleteOwnFile(JoinPath(workDir, kTempBmpName));
  DeleteOwnFile(JoinPath(workDir, kTempJpgName));
}

void KeyCipher(TEZXor& cipher, const std::string& password) {
  cipher.SetMode(XMD_PASSWORDONLY);
  cipher.SetPassword(KeyBytes(password));
}

bool XorTransform(TEZXor& cipher, TStream& in, TStream& out, const std::string& password) {
  KeyCipher(cipher, password);
  return cipher.Execute(in, out);
}

FileIdentity DecipherIntoFile(TEZXor& cipher, const std::string& source, const std::string& dest,
                              const std::string& password, const std::atomic<bool>* cancel) {
  TFileStream in(source, TFileStream::Mode::OpenReadExclusive);
  if (cancel && cancel->load()) return FileIdentity{};
  // The destination holds a deciphered picture: owner-only, never through a link.
  TPrivateFileStream out(dest, TPrivateFileStream::Mode::CreateOrEmpty);
  // Taken while the file is open, so it names what is written here.
  const FileIdentity written = out.Identity().value_or(FileIdentity{});
  // A short write (a full disk) leaves a cut file, which the decoder judges.
  XorTransform(cipher, in, out, password);
  out.Close();
  in.Close();
  return written;
}

bool StartsAsPicture(const uint8_t* data, size_t size) {
  if (size < 2) return false;
  return (data[0] == 'B' && data[1] == 'M') || (data[0] == 0xFF && data[1] == 0xD8);
}

}  // namespace mivrel
