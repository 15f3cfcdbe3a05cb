#include "protect/Settings.h"

#include <cstdlib>

namespace mivrel {

std::string SettingFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // An empty password is no key at all (the cipher refuses it).
  return value && *value ? std::string(value) : std::string(fallback);
}

// Never destroyed: a slide deciphered ahead on the pool may still read the
// key while the program ends.
const std::string& ComponentPassword() {
  static const std::string* const value =
      new std::string(SettingFromEnvironment(kComponentPasswordVariable, kDefaultComponentPassword));
  return *value;
}

const std::string& ListPassword() {
  static const std::string* const value =
      new std::string(SettingFromEnvironment(kListPasswordVariable, kDefaultListPassword));
  return *value;
}

}  // namespace mivrel
