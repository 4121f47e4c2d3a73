#include "backend/browser.h"

namespace tovak::win32 {

std::vector<std::string> browser_install_candidates() {
    return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
            "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge", "/usr/bin/brave-browser"};
}

std::vector<std::string> browser_program_names() {
    return {"chromium", "chromium-browser", "google-chrome", "microsoft-edge", "brave-browser"};
}

}  // namespace tovak::win32
