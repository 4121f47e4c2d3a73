#include "backend/startup.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

// Appends the values of one Run key; false when the key cannot be opened.
// The buffers are sized from the key's longest name and value, and grown when a
// value changes in between, so that a long command line never hides the rest.
bool list_run_key(HKEY root, const char* scope, const char* hive, std::vector<StartupEntry>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, to_wide(kRunKey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD max_name = 0, max_data = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        max_name = 255;
        max_data = 2048;
    }
    std::vector<wchar_t> name(std::max<DWORD>(max_name, 255) + 1);
    std::vector<BYTE> data(std::max<DWORD>(max_data, 2048) + sizeof(wchar_t));
    for (DWORD index = 0;;) {
        std::fill(name.begin(), name.end(), L'\0');
        std::fill(data.begin(), data.end(), BYTE{0});
        DWORD name_len = static_cast<DWORD>(name.size());
        DWORD data_len = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LSTATUS rc = RegEnumValueW(key, index, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
        if (rc == ERROR_MORE_DATA) {
            // The value grew after the key was measured: retry this index with room
            // for it. Names are at most 16383 units long.
            bool grown = false;
            if (name.size() < 16384 && name_len + 1 >= name.size()) {
                name.resize(16384);
                grown = true;
            }
            if (data_len > data.size() - sizeof(wchar_t)) {
                data.resize(static_cast<size_t>(data_len) + sizeof(wchar_t));
                grown = true;
            }
            if (!grown) {
                if (data.size() >= (size_t{1} << 30)) break;
                data.resize(data.size() * 2);  // the call did not say how much: double
            }
            continue;
        }
        if (rc != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS at the end
        const auto* units = reinterpret_cast<const wchar_t*>(data.data());
        size_t n = 0, max_units = std::min<size_t>(data_len, data.size()) / 2;
        while (n < max_units && units[n] != L'\0') ++n;
        out.push_back({to_utf8(name.data(), std::min<size_t>(name_len, name.size() - 1)), to_utf8(units, n), scope,
                       std::string(hive) + "\\" + kRunKey});
        ++index;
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
