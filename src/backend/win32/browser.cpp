#include "backend/browser.h"

#include "backend/user_env.h"

namespace tovak::win32 {

std::vector<std::string> browser_install_candidates() { return windows_browser_candidates(env_var); }

std::vector<std::string> browser_program_names() { return {"chrome.exe", "msedge.exe", "brave.exe"}; }

}  // namespace tovak::win32
