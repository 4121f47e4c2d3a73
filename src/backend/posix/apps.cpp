// Software management here: winget and installers run like any program; the
// Windows registry inventory has no counterpart.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "backend/apps.h"
#include "backend/user_env.h"
#include "support/error.h"

namespace tovak::win32_apps {

std::vector<InstalledApp> collect_installed_apps() {
    throw Error("The installed-software inventory requires Windows");
}

std::optional<std::string> find_on_path(const std::string& name) {
    std::string path = win32::env_var("PATH").value_or("");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> canonical_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

}  // namespace tovak::win32_apps
