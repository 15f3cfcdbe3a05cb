// The built-in keys, each overridable from the environment once per run.
// A variable that is unset or empty keeps the built-in value, so files made
// with it keep opening. The values are text; their key bytes are formed as
// for a user ID (KeyBytes).
#pragma once

#include <string>

namespace mivrel {

inline constexpr const char* kComponentPasswordVariable = "MIVREL_COMPONENT_PASSWORD";
inline constexpr const char* kListPasswordVariable = "MIVREL_LIST_PASSWORD";
inline constexpr const char* kDefaultComponentPassword = "tovrek";
inline constexpr const char* kDefaultListPassword = "quzol";

// The cipher component's password at construction.
const std::string& ComponentPassword();
// The password of slide list files.
const std::string& ListPassword();

// The value of `variable`, or `fallback` when it is unset or empty.
std::string SettingFromEnvironment(const char* variable, const char* fallback);

}  // namespace mivrel
