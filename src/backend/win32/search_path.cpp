#include "backend/search_path.h"

#include <windows.h>

#include "backend/user_env.h"
#include "backend/win32/wide.h"
#include "support/search_path.h"

namespace tovak::win32 {

std::optional<std::string> find_on_path(const std::string& name, const std::optional<std::string>& folders) {
    SearchRules rules;  // the Windows defaults
    const std::string pathext = env_var("PATHEXT").value_or("");
    rules.extensions = split_search_list(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext, ';', true);
    const std::string path = folders ? *folders : env_var("PATH").value_or("");
    for (const std::string& candidate : search_candidates(name, path, rules)) {
        const DWORD attrs = GetFileAttributesW(to_wide(candidate).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tovak::win32
