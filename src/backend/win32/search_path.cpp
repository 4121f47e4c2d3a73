#include <windows.h>

#include "backend/search_path.h"
#include "backend/win32/wide.h"

namespace tovak::win32 {

std::optional<std::string> find_on_search_path(const std::string& name) {
    std::wstring wname = to_wide(name);
    wchar_t buf[32768];
    DWORD n = SearchPathW(nullptr, wname.c_str(), nullptr, 32768, buf, nullptr);
    if (n == 0 || n >= 32768) return std::nullopt;
    DWORD attrs = GetFileAttributesW(buf);
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return to_utf8(buf, n);
}

}  // namespace tovak::win32
