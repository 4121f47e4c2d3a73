#include "support/windows_path.h"

#include "support/paths.h"
#include "support/unicode.h"

namespace tovak {

namespace {

// MAX_PATH less the terminating null, in UTF-16 code units.
constexpr size_t kMaxPlainPath = 259;

// Whether each name of `names` (separated by backslashes; a trailing one
// allowed) reads the same without the extended-length prefix, which turns off
// the name rules of the plain form.
bool names_read_alike(std::string_view names) {
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find('\\', start);
        if (end == std::string_view::npos) end = names.size();
        const std::string_view name = names.substr(start, end - start);
        if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
        for (const char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/|?*").find(c) != std::string_view::npos)
                return false;
        if (is_windows_device_name(name)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string plain_drive_path(std::string_view path) {
    constexpr std::string_view prefix = "\\\\?\\";
    if (!path.starts_with(prefix)) return std::string(path);
    const std::string_view rest = path.substr(prefix.size());
    std::string plain;
    std::string_view names;
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (rest.size() >= 3 && is_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
        plain = rest;
        names = rest.substr(3);
    } else if (rest.size() > 4 && to_lower_unicode(rest.substr(0, 4)) == "unc\\") {
        names = rest.substr(4);
        // A server and a share at least.
        const size_t share = names.find('\\');
        if (share == std::string_view::npos || share == 0 || share + 1 >= names.size()) return std::string(path);
        plain = "\\\\" + std::string(names);
    } else {
        return std::string(path);  // a volume name or a device: no plain form
    }
    if (!names_read_alike(names) || to_utf16(plain).size() > kMaxPlainPath) return std::string(path);
    return plain;
}

}  // namespace tovak
