#include "protect/EZXor.h"

#include <vector>

#include "base/Errors.h"
#include "base/TextEncoding.h"
#include "protect/MathUtil.h"
#include "protect/Settings.h"

namespace mivrel {

TEZXor::TEZXor() {
  SetMode(XMD_PASSWORDONLY);
  SetPassword(KeyBytes(ComponentPassword()));
  SetSubKey(0);
  CanExecute = true;
}

void TEZXor::SetMode(uint8_t value) {
  if (value >= 2) throw EInvalidMode();
  mode_ = static_cast<TXorMode>(value);
}

void TEZXor::SetPassword(const std::string& value) {
  if (value.empty()) throw EInvalidKey();
  password_ = value;
}

void TEZXor::SetSubKey(int32_t value) { subKey_ = value; }

std::string TEZXor::BuildKey() const {
  std::string sub = std::to_string(subKey_);  // "-" for a negative value, "0" for 0
  const size_t lp = password_.size();
  // The two texts never have the same length.
  if (sub.size() == lp) sub += 'X';
  const size_t ls = sub.size();
  // lcm(lp, ls), formed in 64 bits so that a long password cannot overflow it.
  const int32_t g = lp <= INT32_MAX ? Gcd(static_cast<int32_t>(lp), static_cast<int32_t>(ls)) : 1;
  const size_t n = lp / static_cast<size_t>(g) * ls;
  std::string key(n, '\0');
  for (size_t i = 0; i < n; ++i)
    key[i] = static_cast<char>(static_cast<uint8_t>(password_[i % lp]) ^ static_cast<uint8_t>(sub[i % ls]));
  return key;
}

bool TEZXor::Execute(TStream& TrgtStrm, TStream& RsltStrm) {
  // The handler may change anything on the component, CanExecute included.
  if (OnExecute) OnExecute(*this, TrgtStrm, RsltStrm);
  if (!CanExecute) return false;

  const std::string key = mode_ == XMD_SUBKEYALSO ? BuildKey() : password_;
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  const size_t keyLength = key.size();
  // The key with the constant folded in, repeated for a whole block past
  // any starting position: each block is then one XOR of two arrays.
  std::vector<uint8_t> pad(keyLength + buffer_.size());
  for (size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<uint8_t>(k[i % keyLength] ^ 0x75);
  // The position in the key is the count of bytes done so far modulo the key's
  // length. Keeping it reduced is the byte count widened without limit: the
  // output below 2^31 bytes is that of a 32-bit count, and longer sources
  // simply go on.
  size_t pos = 0;
  size_t m = TrgtStrm.Read(buffer_.data(), buffer_.size());
  while (m > 0) {
    const uint8_t* p = pad.data() + pos;
    for (size_t j = 0; j < m; ++j) buffer_[j] ^= p[j];
    pos = (pos + m) % keyLength;
    if (RsltStrm.Write(buffer_.data(), m) != m) return false;
    m = TrgtStrm.Read(buffer_.data(), buffer_.size());
  }
  return true;
}

}  // namespace mivrel
