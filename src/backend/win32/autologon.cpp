#include "backend/autologon.h"

#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <vector>

#include "backend/process.h"
#include "backend/registry.h"
#include "backend/tools.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

#ifndef STATUS_SUCCESS
constexpr NTSTATUS STATUS_SUCCESS = 0;
#endif

const wchar_t kSecretName[] = L"DefaultPassword";
constexpr size_t kMaxSecretUnits = 0xFFFF / sizeof(wchar_t);

LSA_UNICODE_STRING lsa_string(const wchar_t* s, size_t units) {
    LSA_UNICODE_STRING out;
    out.Buffer = const_cast<wchar_t*>(s);
    out.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    out.MaximumLength = out.Length;
    return out;
}

// A policy handle of the local system, closed on scope exit.
struct Policy {
    LSA_HANDLE h = nullptr;
    NTSTATUS status = 0;
    explicit Policy(ACCESS_MASK access) {
        LSA_OBJECT_ATTRIBUTES attrs{};
        status = LsaOpenPolicy(nullptr, &attrs, access, &h);
        if (status != STATUS_SUCCESS) h = nullptr;
    }
    ~Policy() {
        if (h) LsaClose(h);
    }
};

// Names the call and the Win32 error its status stands for, with the system's text.
Error lsa_error(const char* call, NTSTATUS status) {
    return Error(std::string(call) + " failed: " + os_error_text(LsaNtStatusToWinError(status)));
}

// A secret's UTF-16 copy, wiped however the scope is left.
struct WipedText {
    std::wstring text;
    ~WipedText() { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
};

// Whether the protected store holds a non-empty password; the data is wiped at once.
bool lsa_password_set() {
    Policy policy(POLICY_GET_PRIVATE_INFORMATION);
    if (!policy.h) return false;
    LSA_UNICODE_STRING name = lsa_string(kSecretName, wcslen(kSecretName));
    PLSA_UNICODE_STRING data = nullptr;
    if (LsaRetrievePrivateData(policy.h, &name, &data) != STATUS_SUCCESS || !data) return false;
    bool set = data->Length > 0;
    if (data->Buffer) SecureZeroMemory(data->Buffer, data->MaximumLength);
    LsaFreeMemory(data);
    return set;
}

// Stores (or with `password` null deletes) the protected password. Throws on failure.
void lsa_store_password(const std::wstring* password) {
    Policy policy(POLICY_CREATE_SECRET);
    if (!policy.h) throw lsa_error("LsaOpenPolicy", policy.status);
    LSA_UNICODE_STRING name = lsa_string(kSecretName, wcslen(kSecretName));
    LSA_UNICODE_STRING data{};
    if (password) data = lsa_string(password->c_str(), password->size());
    NTSTATUS st = LsaStorePrivateData(policy.h, &name, password ? &data : nullptr);
    if (st != STATUS_SUCCESS) throw lsa_error("LsaStorePrivateData", st);
}

// Whether Winlogon's plain registry value "DefaultPassword" holds a non-empty
// text (read as the registry helpers read text: a DWORD is its decimal form).
// Read here rather than through reg_read_string so that the bytes are wiped
// at once and no copy of the secret outlives the check.
bool registry_password_present() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, to_wide(kWinlogonKey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    bool present = false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kSecretName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        std::vector<BYTE> buf(size, 0);
        DWORD got = size;
        if (RegQueryValueExW(key, kSecretName, nullptr, &type, buf.data(), &got) == ERROR_SUCCESS) {
            got = std::min(got, size);
            if (type == REG_DWORD && got >= 4)
                present = true;
            else
                present = got >= 2 && (buf[0] | buf[1]) != 0;
        }
        SecureZeroMemory(buf.data(), buf.size());
    }
    RegCloseKey(key);
    return present;
}

// Values written under HKEY_LOCAL_MACHINE, put back as they were (or deleted
// when they were not there) unless the whole change is committed.
class ValueRollback {
public:
    ValueRollback() = default;
    ValueRollback(const ValueRollback&) = delete;
    ValueRollback& operator=(const ValueRollback&) = delete;
    ~ValueRollback() {
        if (committed_) return;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            try {
                if (it->before)
                    reg_write_value(RegRoot::LocalMachine, it->key, it->name, *it->before);
                else
                    reg_delete_value(RegRoot::LocalMachine, it->key, it->name);
            } catch (const Error&) {
                // Nothing better to do; the original error is what gets reported.
            }
        }
    }

    // Remembers the value, then runs the write (whose error passes through).
    template <class F>
    void write(const char* key, const char* name, F&& write_it) {
        saved_.push_back({key, name, reg_read_value(RegRoot::LocalMachine, key, name)});
        write_it();
    }
    void commit() { committed_ = true; }

private:
    struct Saved {
        std::string key;
        std::string name;
        std::optional<RegValue> before;
    };
    std::vector<Saved> saved_;
    bool committed_ = false;
};

std::optional<std::string> dns_host_name() {
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return std::nullopt;
    buf.resize(n);
    return to_utf8(buf);
}

// USERNAME of this process; none when unset, empty or not valid Unicode.
std::optional<std::string> env_username() {
    DWORD n = GetEnvironmentVariableW(L"USERNAME", nullptr, 0);
    if (n <= 1) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(L"USERNAME", buf.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    buf.resize(got);
    for (wchar_t c : buf)
        if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;  // names hold no surrogates; be strict
    return to_utf8(buf);
}

}  // namespace

Json autologon_status() {
    const RegRoot hklm = RegRoot::LocalMachine;
    auto auto_admin = reg_read_string(hklm, kWinlogonKey, "AutoAdminLogon");
    auto user = reg_read_string(hklm, kWinlogonKey, "DefaultUserName");
    auto domain = reg_read_string(hklm, kWinlogonKey, "DefaultDomainName");
    bool password_set = registry_password_present();
    auto build = reg_read_string(hklm, kPasswordLessKey, "DevicePasswordLessBuildVersion");
    auto no_lock = reg_read_string(hklm, kPersonalizationKey, "NoLockScreen");
    if (lsa_password_set()) password_set = true;
    return autologon_status_object(auto_admin, user, domain, password_set, build, no_lock);
}

Json configure_autologon(bool enable, const std::optional<std::string>& username, const std::string& password,
                         const std::optional<std::string>& domain, bool skip_lockscreen) {
    const RegRoot hklm = RegRoot::LocalMachine;
    if (!enable) {
        reg_write_string(hklm, kWinlogonKey, "AutoAdminLogon", "0");
        try {
            lsa_store_password(nullptr);
        } catch (const Error&) {
        }
        try {
            reg_delete_value(hklm, kWinlogonKey, "DefaultPassword");
        } catch (const Error&) {
        }
        return autologon_status();
    }

    std::optional<std::string> user = username ? username : env_username();
    if (!user || user->empty()) throw Error("Could not determine username for Winlogon autologon");
    std::string dom = domain ? *domain : dns_host_name().value_or(".");

    WipedText secret{to_wide(password)};
    // The store's length field counts bytes in 16 bits: a longer password
    // would be cut short silently, so it is refused before anything is written.
    if (secret.text.size() > kMaxSecretUnits)
        throw Error("The password is too long for the protected store (at most 32767 UTF-16 units)");

    // A logon that is switched on without its password would fail at every boot
    // (and status would call it enabled): a failure puts back what was there.
    ValueRollback rollback;
    rollback.write(kPasswordLessKey, "DevicePasswordLessBuildVersion",
                   [] { reg_write_dword_hklm(kPasswordLessKey, "DevicePasswordLessBuildVersion", 0); });
    rollback.write(kWinlogonKey, "AutoAdminLogon", [&] { reg_write_string(hklm, kWinlogonKey, "AutoAdminLogon", "1"); });
    rollback.write(kWinlogonKey, "DefaultUserName",
                   [&] { reg_write_string(hklm, kWinlogonKey, "DefaultUserName", *user); });
    rollback.write(kWinlogonKey, "DefaultDomainName",
                   [&] { reg_write_string(hklm, kWinlogonKey, "DefaultDomainName", dom); });
    lsa_store_password(&secret.text);
    rollback.commit();
    try {
        reg_delete_value(hklm, kWinlogonKey, "DefaultPassword");
    } catch (const Error&) {
        // Usually simply not there.
    }
    if (skip_lockscreen) {
        try {
            reg_write_dword_hklm(kPersonalizationKey, "NoLockScreen", 1);
        } catch (const Error&) {
        }
    }
    return autologon_status();
}

Json schedule_reboot(uint32_t delay_sec, bool dry_run) {
    if (dry_run) return reboot_dry_run(delay_sec);
    ToolResult r;
    try {
        r = run_system_tool("shutdown.exe", reboot_args(delay_sec));
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to execute shutdown.exe");
    }
    if (r.exit_code != 0) throw Error("shutdown.exe failed: " + decode_output(r.err));
    return {{"reboot_scheduled", true}, {"delay_sec", delay_sec}};
}

}  // namespace tovak::win32
