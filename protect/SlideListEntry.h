// The slide list's entry format for a slide list file: the entry number, then
// the line's text. The slide list sorts its entries, and the prefix makes that
// order the file's line order whatever the paths are.
//
// Entries 0 to 99999 carry five decimal digits with leading zeros. A list with
// more entry lines goes on with a wider prefix rather than refusing them: "W",
// the number of digits (6 to 9), then the digits. Every five-digit prefix
// starts with a digit, and digits sort before letters, so the wide entries
// follow all the others and one another in number order; the letter is what
// tells the strip rule how much to take off.
#pragma once

#include <cstddef>
#include <string>

#include "base/Errors.h"

namespace mivrel {

// The slide list could not store an entry: "行を挿入できません".
class EListError : public Exception {
 public:
  EListError() : Exception("行を挿入できません") {}
};

inline constexpr size_t kEntryPrefixLength = 5;
// Entry numbers up to this one get five digits.
inline constexpr size_t kLastFiveDigitEntry = 99999;
inline constexpr char kWideEntryMark = 'W';
inline constexpr size_t kMaxEntryDigits = 9;

// The prefix of entry number `number`; EListError (the slide list refuses the
// entry) beyond nine digits.
inline std::string EntryPrefix(size_t number) {
  std::string digits = std::to_string(number);
  if (number <= kLastFiveDigitEntry) return std::string(kEntryPrefixLength - digits.size(), '0') + digits;
  if (digits.size() > kMaxEntryDigits) throw EListError();
  return std::string(1, kWideEntryMark) + static_cast<char>('0' + digits.size()) + digits;
}

// The slide path of a list-mode entry: the entry without its number. An entry
// of five characters or fewer gives the empty path.
inline std::string SlidePathFromEntry(const std::string& entry) {
  size_t prefix = kEntryPrefixLength;
  if (entry.size() >= 2 && entry[0] == kWideEntryMark && entry[1] >= '6' &&
      entry[1] <= static_cast<char>('0' + kMaxEntryDigits))
    prefix = 2 + static_cast<size_t>(entry[1] - '0');
  return entry.size() > prefix ? entry.substr(prefix) : std::string();
}

}  // namespace mivrel
