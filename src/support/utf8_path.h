#pragma once
// std::filesystem paths from and to UTF-8 text. A plain std::string would be
// taken in the ANSI code page on Windows.
#include <filesystem>
#include <string>
#include <string_view>

namespace tovak {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_utf8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace tovak
