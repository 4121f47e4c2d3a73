#include "backend/browser.h"

#include <filesystem>
#include <system_error>

#include "backend/search_path.h"
#include "support/paths.h"

namespace tovak::win32 {

std::vector<std::string> windows_browser_candidates(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
    static const char* const bases[] = {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"};
    static const char* const subpaths[] = {"Google\\Chrome\\Application\\chrome.exe",
                                           "Microsoft\\Edge\\Application\\msedge.exe",
                                           "BraveSoftware\\Brave-Browser\\Application\\brave.exe"};
    std::vector<std::string> out;
    for (const char* base : bases) {
        const auto folder = env(base);
        if (!folder) continue;
        for (const char* sub : subpaths) {
            std::string path = *folder;
            if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
            out.push_back(path + sub);
        }
    }
    return out;
}

std::optional<std::string> find_installed_browser() {
    for (const std::string& candidate : browser_install_candidates()) {
        std::error_code ec;
        if (fs::is_regular_file(to_path(candidate), ec)) return candidate;
    }
    for (const std::string& name : browser_program_names())
        if (auto hit = find_on_path(name)) return hit;
    return std::nullopt;
}

}  // namespace tovak::win32
