#include "backend/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include "backend/user_env.h"
#include "support/search_path.h"

namespace tovak::win32 {

std::optional<std::string> find_on_path(const std::string& name, const std::optional<std::string>& folders) {
    SearchRules rules;
    rules.list_separator = ':';
    rules.folder_separator = '/';
    rules.path_characters = "/";
    rules.windows_list = false;
    rules.extensions = split_search_list(env_var("PATHEXT").value_or(""), ';', true);
    rules.bare_name = true;
    const std::string path = folders ? *folders : env_var("PATH").value_or("");
    for (const std::string& candidate : search_candidates(name, path, rules)) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace tovak::win32
