// Software management here: winget and installers run like any program; the
// Windows registry inventory has no counterpart.

#include <climits>
#include <cstdlib>

#include "backend/apps.h"
#include "support/error.h"

namespace tovak::win32_apps {

std::vector<InstalledApp> collect_installed_apps() {
    throw Error("The installed-software inventory requires Windows");
}

std::optional<std::string> canonical_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

}  // namespace tovak::win32_apps
