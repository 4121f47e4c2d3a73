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

bool is_windows_device_name(std::string_view name) {
    std::string stem = to_lower_unicode(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* r : fixed)
        if (stem == r) return true;
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9')
        return true;
    // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) count as well.
    return (stem.starts_with("com") || stem.starts_with("lpt")) &&
           (stem.substr(3) == "\xc2\xb9" || stem.substr(3) == "\xc2\xb2" || stem.substr(3) == "\xc2\xb3");
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(to_path(path), ec));
}

}  // namespace tovak
