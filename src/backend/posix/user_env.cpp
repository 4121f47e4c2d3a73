#include "backend/user_env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/unicode.h"

namespace tovak::win32 {

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> profile_folder() {
    if (auto home = env_var("HOME"); home && !home->empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir && is_valid_utf8(found->pw_dir)) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace tovak::win32
