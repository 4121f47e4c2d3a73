#pragma once
// Where this program's own executable file is.
#include <optional>
#include <string>

namespace tovak::win32 {

// The full path of the running executable; nothing when the system does not say.
std::optional<std::string> executable_path();

}  // namespace tovak::win32
