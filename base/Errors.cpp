#include "base/Errors.h"

#include <cstdio>
#include <cstring>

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

EFOpenError::EFOpenError(const std::string& path, int error)
    : Exception(Format("ファイル %s は開けません", path)), path_(path), error_(error) {}

namespace {
const char* CreateText(EFCreateError::Why why) {
  switch (why) {
    case EFCreateError::Why::CannotCreate: break;
    case EFCreateError::Why::ForeignLink:
      return "ファイル %s は他のユーザーが共有フォルダーに置いたシンボリックリンクなので、書き込みません";
    case EFCreateError::Why::ForeignFifo:
      return "ファイル %s は他のユーザーが共有フォルダーに置いた FIFO なので、書き込みません";
    case EFCreateError::Why::ForeignFile:
      return "ファイル %s は他のユーザーが共有フォルダーに置いたファイルなので、置き換えません";
    case EFCreateError::Why::LinkLoop: return "ファイル %s のシンボリックリンクをたどれません";
    case EFCreateError::Why::Directory: return "%s はフォルダーなので、ファイルとして書き込めません";
    case EFCreateError::Why::NotAFile: return "%s は書き込める種類のファイルではありません";
    case EFCreateError::Why::NoReader: return "%s を読み出しているプログラムがないので、書き込めません";
    case EFCreateError::Why::OwnDescriptor: return "%s はこのプログラムが自分で使っている記述子なので、書き込めません";
  }
  return "ファイル %s を作成できません";
}
}  // namespace

EFCreateError::EFCreateError(const std::string& path, int error, Why why)
    : Exception(Format(CreateText(why), path)), path_(path), error_(error), why_(why) {}

std::string SystemErrorText(int error) { return error == 0 ? std::string() : std::string(std::strerror(error)); }

EOutOfMemory::EOutOfMemory() : Exception("メモリが不足しています") {}

}  // namespace mivrel
