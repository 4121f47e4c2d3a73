#include "backend/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include "backend/user_env.h"

namespace tovak::win32 {

std::vector<std::string> browser_install_candidates() {
    return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
            "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge", "/usr/bin/brave-browser"};
}

std::vector<std::string> browser_program_names() {
    return {"chromium", "chromium-browser", "google-chrome", "microsoft-edge", "brave-browser"};
}

std::optional<std::string> find_on_search_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const auto path = env_var("PATH");
    if (!path) return std::nullopt;
    size_t start = 0;
    while (start <= path->size()) {
        size_t end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        std::string dir = path->substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;  // the current folder is not searched
        const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tovak::win32
