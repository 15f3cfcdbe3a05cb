#include "protect/EncryptedImages.h"

#include "base/TextEncoding.h"

namespace mivrel {

void KeyCipher(TEZXor& cipher, const std::string& password) {
  cipher.SetMode(XMD_PASSWORDONLY);
  cipher.SetPassword(KeyBytes(password));
}

bool XorTransform(TEZXor& cipher, TStream& in, TStream& out, const std::string& password) {
  KeyCipher(cipher, password);
  return cipher.Execute(in, out);
}

bool StartsAsPicture(const uint8_t* data, size_t size) {
  if (size < 2) return false;
  return (data[0] == 'B' && data[1] == 'M') || (data[0] == 0xFF && data[1] == 0xD8);
}

}  // namespace mivrel
