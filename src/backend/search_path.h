#pragma once
// Finding a program on the executable search path (PATH).
#include <optional>
#include <string>

namespace tovak::win32 {

// The full path of `name` as the system's program search would find it; none when absent.
std::optional<std::string> find_on_search_path(const std::string& name);

}  // namespace tovak::win32
