#include "backend/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ);

namespace {

HKEY hkey(RegRoot root) { return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// UTF-16 units up to the first NUL.
std::string units_to_utf8(const wchar_t* units, size_t count) {
    size_t n = 0;
    while (n < count && units[n] != L'\0') ++n;
    return to_utf8(units, n);
}

// Creates (or opens) a key for writing.
void create_key(RegRoot root, const std::string& key, Key& out) {
    LSTATUS rc = RegCreateKeyExW(hkey(root), to_wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE | KEY_WOW64_64KEY, nullptr, &out.h, nullptr);
    if (rc != ERROR_SUCCESS)
        throw Error("RegCreateKeyExW failed for '" + key + "': " + std::to_string(static_cast<long>(rc)));
}

}  // namespace

std::optional<std::string> reg_read_string(RegRoot root, const std::string& key, const std::string& name) {
    Key k;
    if (RegOpenKeyExW(hkey(root), to_wide(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value_name = to_wide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.h, value_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return std::nullopt;
    std::vector<BYTE> buf(size, 0);
    DWORD got = size;
    if (RegQueryValueExW(k.h, value_name.c_str(), nullptr, &type, buf.data(), &got) != ERROR_SUCCESS)
        return std::nullopt;
    got = std::min(got, size);
    if (type == REG_DWORD && got >= 4) {
        uint32_t v = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
        return std::to_string(v);
    }
    std::vector<wchar_t> units(got / 2);
    if (!units.empty()) std::memcpy(units.data(), buf.data(), units.size() * 2);
    return units_to_utf8(units.data(), units.size());
}

void reg_write_string(RegRoot root, const std::string& key, const std::string& name, const std::string& data) {
    reg_write_text(root, key, name, data, REG_SZ);
}

void reg_write_text(RegRoot root, const std::string& key, const std::string& name, const std::string& data,
                    uint32_t type) {
    std::wstring w = to_wide(data);
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.c_str());
    reg_write_value(root, key, name, RegValue{type, std::vector<uint8_t>(bytes, bytes + (w.size() + 1) * sizeof(wchar_t))});
}

std::optional<RegValue> reg_read_value(RegRoot root, const std::string& key, const std::string& name) {
    Key k;
    if (RegOpenKeyExW(hkey(root), to_wide(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value_name = to_wide(name);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(k.h, value_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        RegValue v{type, std::vector<uint8_t>(size)};
        DWORD got = size;
        LSTATUS rc = RegQueryValueExW(k.h, value_name.c_str(), nullptr, &type, v.data.data(), &got);
        if (rc == ERROR_MORE_DATA) continue;  // it grew in between
        if (rc != ERROR_SUCCESS) return std::nullopt;
        v.type = type;
        v.data.resize(std::min<DWORD>(got, size));
        return v;
    }
    return std::nullopt;
}

void reg_write_value(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
    Key k;
    create_key(root, key, k);
    LSTATUS rc = RegSetValueExW(k.h, to_wide(name).c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
    if (rc != ERROR_SUCCESS)
        throw Error("RegSetValueExW failed for '" + name + "': " + std::to_string(static_cast<long>(rc)));
}

void reg_write_dword_hklm(const std::string& key, const std::string& name, uint32_t data) {
    Key k;
    create_key(RegRoot::LocalMachine, key, k);
    BYTE bytes[4] = {BYTE(data), BYTE(data >> 8), BYTE(data >> 16), BYTE(data >> 24)};
    if (RegSetValueExW(k.h, to_wide(name).c_str(), 0, REG_DWORD, bytes, 4) != ERROR_SUCCESS)
        throw Error("RegSetValueExW(DWORD) failed for '" + name + "'");
}

void reg_delete_value(RegRoot root, const std::string& key, const std::string& name) {
    Key k;
    if (RegOpenKeyExW(hkey(root), to_wide(key).c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, &k.h) != ERROR_SUCCESS)
        throw Error("RegOpenKeyExW failed for '" + key + "'");
    if (RegDeleteValueW(k.h, to_wide(name).c_str()) != ERROR_SUCCESS)
        throw Error("RegDeleteValueW failed for '" + name + "'");
}

RegRoot env_root(bool machine) { return machine ? RegRoot::LocalMachine : RegRoot::CurrentUser; }

const char* env_key(bool machine) {
    return machine ? "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : "Environment";
}

Json env_get(const std::string& name, bool machine) {
    auto value = reg_read_string(env_root(machine), env_key(machine), name);
    Json process_value = nullptr;
    std::wstring wname = to_wide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring buf(n, L'\0');
        DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
        if (got < n) {
            buf.resize(got);
            // A value with an unpaired surrogate is not valid Unicode: reported as unset.
            bool valid = true;
            for (size_t i = 0; i < buf.size() && valid; ++i) {
                wchar_t c = buf[i];
                if (c >= 0xD800 && c <= 0xDBFF) {
                    if (i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF)
                        ++i;
                    else
                        valid = false;
                } else if (c >= 0xDC00 && c <= 0xDFFF) {
                    valid = false;
                }
            }
            if (valid) process_value = to_utf8(buf);
        }
    }
    return {{"name", name},
            {"value", value ? Json(*value) : Json(nullptr)},
            {"scope", scope_word(machine)},
            {"process_value", process_value}};
}

Json env_set(const std::string& name, const std::string& value, bool machine) {
    // Rewriting an expandable value (Path holds %USERPROFILE%-style entries) as a
    // plain one would stop Windows from expanding it.
    std::optional<RegValue> old = reg_read_value(env_root(machine), env_key(machine), name);
    const uint32_t type = old && old->type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
    reg_write_text(env_root(machine), env_key(machine), name, value, type);
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 500, &reply);
    return {{"name", name}, {"value", value}, {"scope", scope_word(machine)}};
}

}  // namespace tovak::win32
