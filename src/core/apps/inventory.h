#pragma once
// The installed-software inventory: records of the programs registered under the
// Windows Uninstall keys, and the merge of what the registry roots gave.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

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

// One JSON object per record, in list order.
Json installed_apps_to_json(const std::vector<InstalledApp>& apps);

}  // namespace tovak::win32_apps

namespace tovak::apps {

// Whether a hive under HKEY_USERS is a user's own: "S-1-5-21-..." but not "..._Classes".
bool is_user_hive(const std::string& name);

// The inventory from the records in collection order: the first record of each
// (name, version) pair in any letter case, those whose name (else key name)
// contains `query` and whose publisher contains `publisher` (ignoring case),
// sorted stably by lower-cased name.
std::vector<win32_apps::InstalledApp> finish_inventory(std::vector<win32_apps::InstalledApp> collected,
                                                       const std::optional<std::string>& query,
                                                       const std::optional<std::string>& publisher);

}  // namespace tovak::apps
