#include "base/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace mivrel {

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;  // a continuation byte first, C0/C1 (overlong) or F5..FF
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t c = p[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  bool ok = true;
  for (;;) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    // Both encodings are stateless, so there is no shift state to flush.
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ, EINVAL (cut short): no faithful conversion
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  if (!IsValidUtf8(utf8)) return std::nullopt;
  return Convert("CP932", "UTF-8", utf8);
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string(cp932);
  return Convert("UTF-8", "CP932", cp932);
}

std::string KeyBytes(std::string_view utf8) {
  if (auto bytes = Utf8ToCp932(utf8)) return *std::move(bytes);
  return std::string(utf8);
}

std::string LineToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  if (auto text = Cp932ToUtf8(bytes)) return *std::move(text);
  return std::string(bytes);
}

namespace {

// The length of the valid UTF-8 sequence of two or more bytes at the start
// of `s`, or 0.
size_t Utf8SequenceAt(std::string_view s) {
  const auto b = static_cast<uint8_t>(s[0]);
  const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0 || s.size() < len || !IsValidUtf8(s.substr(0, len))) return 0;
  return len;
}

void AppendDisplayPiece(std::string& out, std::string_view piece) {
  if (IsValidUtf8(piece)) {
    out += piece;
    return;
  }
  if (auto text = Cp932ToUtf8(piece)) {
    out += *text;
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < piece.size();) {
    if (const size_t len = Utf8SequenceAt(piece.substr(i))) {
      out += piece.substr(i, len);
      i += len;
      continue;
    }
    const auto b = static_cast<uint8_t>(piece[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    ++i;
  }
}

}  // namespace

std::string DisplayText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= 0x40) continue;
    AppendDisplayPiece(out, bytes.substr(start, i - start));
    if (i < bytes.size()) out += bytes[i];
    start = i + 1;
  }
  return out;
}

}  // namespace mivrel
