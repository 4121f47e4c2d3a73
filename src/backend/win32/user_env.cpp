#include "backend/user_env.h"

#include <windows.h>
#include <shlobj.h>

#include "backend/win32/wide.h"

namespace tovak::win32 {

namespace {

bool has_lone_surrogate(const std::wstring& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
    const std::wstring wname = to_wide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    if (has_lone_surrogate(value)) return std::nullopt;
    return to_utf8(value);
}

std::optional<std::string> profile_folder() {
    PWSTR path = nullptr;
    std::optional<std::string> out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path) {
        std::wstring w(path);
        if (!w.empty() && !has_lone_surrogate(w)) out = to_utf8(w);
    }
    CoTaskMemFree(path);
    return out;
}

}  // namespace tovak::win32
