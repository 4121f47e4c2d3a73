#include "backend/startup.h"

#include <windows.h>

#include <algorithm>

#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

// Appends the values of one Run key; false when the key cannot be opened.
bool list_run_key(HKEY root, const char* scope, const char* hive, std::vector<StartupEntry>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, to_wide(kRunKey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD name_len = 256;
        BYTE data[2048] = {};
        DWORD data_len = sizeof data;
        DWORD type = 0;
        // Stops at the end, and equally at a value too long for these buffers.
        if (RegEnumValueW(key, index, name, &name_len, nullptr, &type, data, &data_len) != ERROR_SUCCESS) break;
        const auto* units = reinterpret_cast<const wchar_t*>(data);
        size_t n = 0, max_units = std::min<DWORD>(data_len, sizeof data) / 2;
        while (n < max_units && units[n] != L'\0') ++n;
        out.push_back({to_utf8(name, std::min<DWORD>(name_len, 255)), to_utf8(units, n), scope,
                       std::string(hive) + "\\" + kRunKey});
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

std::vector<StartupEntry> startup_list() {
    std::vector<StartupEntry> out;
    list_run_key(HKEY_CURRENT_USER, "user", "HKCU", out);
    list_run_key(HKEY_LOCAL_MACHINE, "machine", "HKLM", out);
    return out;
}

}  // namespace tovak::win32
