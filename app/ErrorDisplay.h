// The default error display: every error that escapes a handler is reported
// in one box and the program goes on.
#pragma once

#include <functional>
#include <string>

#include "components/Toolkit.h"

namespace mivrel {

inline constexpr const char* kApplicationTitle = "Mivrel ZededUzuv";

// The message with "." appended when it is not empty and its last character
// sorts after "." in byte order (in UTF-8 every non-ASCII character does).
std::string ErrorDisplayText(const std::string& message);

class TErrorDisplay {
 public:
  explicit TErrorDisplay(IToolkit& ui) : ui_(ui) {}
  // Runs a handler; an error escaping it is reported. Returns false then.
  bool Run(const std::function<void()>& handler);
  // A timer tick: dropped while a report is open, so reports never pile up.
  bool RunTick(const std::function<void()>& handler);
  bool ReportOpen() const { return reportOpen_; }

 private:
  void Report(const std::string& message);
  IToolkit& ui_;
  bool reportOpen_ = false;
};

}  // namespace mivrel
