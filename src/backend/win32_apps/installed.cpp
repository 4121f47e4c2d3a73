// The installed-software inventory from the registry's Uninstall keys, and the
// file lookups of software management.
#include <windows.h>

#include <vector>

#include "backend/apps.h"
#include "backend/win32/handle.h"
#include "backend/win32/wide.h"
#include "support/unicode.h"
#include "support/windows_path.h"

namespace tovak::win32_apps {

namespace {

const wchar_t* const kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// A REG_DWORD value; nothing when missing or of another type or size.
std::optional<uint32_t> reg_query_dword(HKEY key, const wchar_t* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

}  // namespace

// One text value, whatever its registry type; "" when missing, empty or unreadable.
std::string reg_query_string(HKEY key, const std::string& name) {
    std::wstring wname = win32::to_wide(name);
    DWORD size = 0;
    if (RegQueryValueExW(key, wname.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return "";
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, wname.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) return "";
    size_t units = size / 2;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), units);
    size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return win32::to_utf8(text);
}

// Appends one record per listed program under `path` of `root` in the given view.
void read_uninstall_root(HKEY root, const std::wstring& path, const std::string& scope, REGSAM view,
                         std::vector<InstalledApp>& out) {
    Key uninstall;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &uninstall.h) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(uninstall.h, index, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::wstring sub(name, len);
        Key app;
        if (RegOpenKeyExW(root, (path + L"\\" + sub).c_str(), 0, KEY_READ | view, &app.h) != ERROR_SUCCESS) continue;
        std::string display = trimmed_text(reg_query_string(app.h, "DisplayName"));
        auto system_component = reg_query_dword(app.h, L"SystemComponent");
        if (display.empty() || (system_component && *system_component != 0)) continue;
        InstalledApp rec;
        rec.key_name = win32::to_utf8(sub);
        rec.name = display;
        rec.version = trimmed_text(reg_query_string(app.h, "DisplayVersion"));
        rec.publisher = trimmed_text(reg_query_string(app.h, "Publisher"));
        rec.install_location = trimmed_text(reg_query_string(app.h, "InstallLocation"));
        rec.install_date = trimmed_text(reg_query_string(app.h, "InstallDate"));
        rec.scope = scope;
        rec.estimated_size_kb = reg_query_dword(app.h, L"EstimatedSize");
        rec.uninstall_string = trimmed_text(reg_query_string(app.h, "UninstallString"));
        rec.quiet_uninstall_string = trimmed_text(reg_query_string(app.h, "QuietUninstallString"));
        out.push_back(std::move(rec));
    }
}

std::vector<InstalledApp> collect_installed_apps() {
    std::vector<InstalledApp> out;
    read_uninstall_root(HKEY_LOCAL_MACHINE, kUninstall, "HKLM_64", KEY_WOW64_64KEY, out);
    read_uninstall_root(HKEY_LOCAL_MACHINE, kUninstall, "HKLM_32", KEY_WOW64_32KEY, out);
    read_uninstall_root(HKEY_CURRENT_USER, kUninstall, "HKCU", KEY_WOW64_64KEY, out);
    Key users;
    if (RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, &users.h) != ERROR_SUCCESS) return out;
    std::vector<std::wstring> hives;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(users.h, index, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        hives.emplace_back(name, len);
    }
    for (const auto& hive : hives) {
        std::string text = win32::to_utf8(hive);
        if (!apps::is_user_hive(text)) continue;
        read_uninstall_root(HKEY_USERS, hive + L"\\" + kUninstall, "HKU_" + text, KEY_WOW64_64KEY, out);
    }
    return out;
}

std::optional<std::string> canonical_path(const std::string& path) {
    win32::Handle file(CreateFileW(win32::to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<wchar_t> buf(1024);
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(file.h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return plain_drive_path(win32::to_utf8(buf.data(), n));
        buf.resize(n + 1);
    }
}

}  // namespace tovak::win32_apps
