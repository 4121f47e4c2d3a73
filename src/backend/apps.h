#pragma once
// The installed-software inventory's platform parts: the records of the Windows
// Uninstall keys and the file-system lookups that differ between the builds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovak::win32_apps {

// One program registered for uninstallation. Texts are trimmed, "" when missing.
struct InstalledApp {
    std::string key_name;  // the subkey name, as enumerated
    std::string name;      // DisplayName, never empty
    std::string version;
    std::string publisher;
    std::string scope;  // "HKLM_64", "HKLM_32", "HKCU" or "HKU_<sid>"
    std::string install_location;
    std::string install_date;
    std::optional<uint32_t> estimated_size_kb;  // only from a REG_DWORD
    std::string uninstall_string;
    std::string quiet_uninstall_string;
};

// Every record of the Uninstall keys in collection order (HKLM 64-bit, HKLM 32-bit,
// HKCU, then the loaded user hives). Throws where there is no registry.
std::vector<InstalledApp> collect_installed_apps();
// The canonical absolute path (on Windows in the plain drive form where it
// fits, see plain_drive_path); nothing when it cannot be made.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace tovak::win32_apps

namespace tovak::apps {

// Whether a hive under HKEY_USERS is a user's own: "S-1-5-21-..." but not "..._Classes".
bool is_user_hive(const std::string& name);

}  // namespace tovak::apps
