#include "app/ErrorDisplay.h"

#include <new>

#include "base/Errors.h"

namespace mivrel {

std::string ErrorDisplayText(const std::string& message) {
  if (message.empty()) return message;
  // The last character's first byte decides: a UTF-8 lead byte is above 0x7F.
  size_t last = message.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(message[last]) & 0xC0) == 0x80) --last;
  if (static_cast<unsigned char>(message[last]) > static_cast<unsigned char>('.')) return message + ".";
  return message;
}

void TErrorDisplay::Report(const std::string& message) {
  reportOpen_ = true;
  try {
    ui_.ShowErrorReport(ErrorDisplayText(message), kApplicationTitle);
  } catch (...) {
  }
  reportOpen_ = false;
}

bool TErrorDisplay::Run(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::bad_alloc&) {
    Report(EOutOfMemory().Message());
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("");
  }
  return false;
}

bool TErrorDisplay::RunTick(const std::function<void()>& handler) {
  if (reportOpen_) return true;
  return Run(handler);
}

}  // namespace mivrel
