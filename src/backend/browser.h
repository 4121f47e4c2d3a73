#pragma once
// Where Chromium-family browsers are installed.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovak::win32 {

// Full paths to try, in order of preference (the first existing file wins).
std::vector<std::string> browser_install_candidates();
// Program names looked up on the search path after the candidates.
std::vector<std::string> browser_program_names();
// The first browser found: the first existing install candidate, then the first
// program name on the search path; none when there is none.
std::optional<std::string> find_installed_browser();

// The Windows install locations: Chrome, Edge and Brave under ProgramFiles,
// ProgramFiles(x86) and LOCALAPPDATA, in that order. `env` reads a variable
// (none when unset or not Unicode); a missing base contributes nothing.
std::vector<std::string> windows_browser_candidates(
    const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace tovak::win32
