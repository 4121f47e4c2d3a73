#pragma once
// The process environment and the user's profile folder.
#include <optional>
#include <string>

namespace tovak::win32 {

// The variable's value as UTF-8; absent when unset or not valid Unicode.
std::optional<std::string> env_var(const std::string& name);

// The user's profile folder (the Profile known folder on Windows, $HOME or the
// password database here); absent when it cannot be found.
std::optional<std::string> profile_folder();

}  // namespace tovak::win32
