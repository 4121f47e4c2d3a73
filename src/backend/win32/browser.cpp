#include "backend/browser.h"

#include <windows.h>

#include "backend/user_env.h"
#include "backend/win32/wide.h"

namespace tovak::win32 {

std::vector<std::string> browser_install_candidates() { return windows_browser_candidates(env_var); }

std::vector<std::string> browser_program_names() { return {"chrome.exe", "msedge.exe", "brave.exe"}; }

namespace {

bool is_file(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::string> find_on_search_path(const std::string& name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return std::nullopt;
    const auto path = env_var("PATH");
    if (!path) return std::nullopt;
    const bool has_ext = name.find('.') != std::string::npos;
    size_t start = 0;
    while (start <= path->size()) {
        size_t end = path->find(';', start);
        if (end == std::string::npos) end = path->size();
        std::string dir = path->substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        const std::vector<std::string> tries =
            has_ext ? std::vector<std::string>{dir + name} : std::vector<std::string>{dir + name + ".exe", dir + name};
        for (const auto& candidate : tries) {
            if (is_file(to_wide(candidate))) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tovak::win32
