#include "platform/Errors.h"

#include <cstdio>

namespace mivrel {

namespace {
std::string Format(const char* pattern, const std::string& arg) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += arg;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}
}  // namespace

EJPEG::EJPEG(int code)
    : EInvalidGraphic("JPEG エラー #" + std::to_string(code)), code_(code) {}

EDecodeCancelled::EDecodeCancelled() : Exception("画像の読み込みを中止しました") {}

EFOpenError::EFOpenError(const std::string& path)
    : Exception(Format("ファイル %s は開けません", path)) {}

EFCreateError::EFCreateError(const std::string& path)
    : Exception(Format("ファイル %s を作成できません", path)) {}

EOutOfMemory::EOutOfMemory() : Exception("メモリが不足しています") {}

EListError::EListError() : Exception("行を挿入できません") {}

ETimerError::ETimerError() : Exception("タイマーを取得できません") {}

}  // namespace mivrel
