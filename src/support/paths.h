#pragma once
// Paths travel through the program as UTF-8 text; these convert at the edge to
// std::filesystem (which would take a plain std::string in the ANSI code page on Windows).
#include <filesystem>
#include <string>
#include <string_view>

namespace tovak {

namespace fs = std::filesystem;

fs::path to_path(std::string_view utf8);
// The path as UTF-8 display text; parts that are not valid Unicode become U+FFFD.
std::string path_text(const fs::path& path);

// Whether Windows opens a device for this file name, whatever its extension
// (CON, NUL, COM1, LPT1, "nul.png" ...), rather than a file.
bool is_windows_device_name(std::string_view file_name);

// Whether `path` names a regular file (after links); false when it cannot be told.
bool is_regular_file(const std::string& path);

}  // namespace tovak
