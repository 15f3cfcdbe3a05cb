#include "protect/EncryptedImages.h"

#include "platform/TextEncoding.h"

namespace mivrel {

void KeyCipher(TEZXor& cipher, const std::string& password) {
  cipher.SetMode(XMD_PASSWORDONLY);
  cipher.SetPassword(KeyBytes(password));
}

bool XorTransform(TEZXor& cipher, TStream& in, TStream& out, const std::string& password) {
  KeyCipher(cipher, password);
  return cipher.Execute(in, out);
}

}  // namespace mivrel
