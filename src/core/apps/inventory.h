#pragma once
// The installed-software inventory: records of the programs registered under the
// Windows Uninstall keys, and the merge of what the registry roots gave.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/apps.h"
#include "support/json.h"

namespace tovak::win32_apps {

// One JSON object per record, in list order.
Json installed_apps_to_json(const std::vector<InstalledApp>& apps);

}  // namespace tovak::win32_apps

namespace tovak::apps {

// The inventory from the records in collection order: the first record of each
// (name, version) pair in any letter case, those whose name (else key name)
// contains `query` and whose publisher contains `publisher` (ignoring case),
// sorted stably by lower-cased name.
std::vector<win32_apps::InstalledApp> finish_inventory(std::vector<win32_apps::InstalledApp> collected,
                                                       const std::optional<std::string>& query,
                                                       const std::optional<std::string>& publisher);

// The program that `app uninstall` means by `target` among the inventory's
// matches for it: the one whose display name or key name is the target (ignoring
// case), else the only match; none when nothing
// matched. Several matches with none of them exact, or several exact ones, throw
// an error that lists them: a guess could remove the wrong program.
std::optional<win32_apps::InstalledApp> uninstall_match(const std::vector<win32_apps::InstalledApp>& matches,
                                                        const std::string& target);

}  // namespace tovak::apps
