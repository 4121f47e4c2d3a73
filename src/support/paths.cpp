#include "support/paths.h"

#include "support/unicode.h"

namespace tovak {

fs::path to_path(std::string_view utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const fs::path& path) {
    try {
        const std::u8string s = path.u8string();
        return utf8_lossy(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
    } catch (...) {
        // A UTF-16 name with a lone surrogate cannot be converted whole.
        return utf8_lossy(path.string());
    }
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(to_path(path), ec));
}

}  // namespace tovak
