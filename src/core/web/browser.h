#pragma once
// The browser process: finding and starting it, its operating-system window,
// switching between headless and visible, status reports and page screenshots.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/records.h"
#include "core/session/session.h"
#include "support/json.h"

namespace tovak::web {

// ---- discovery and launch ----
// The executable: `browser` as an existing path or a program on the search
// path, else the first installed candidate, else a known program name on the
// search path. "Requested browser executable '{}' not found",
// "No Chromium-based browser (Chrome, Edge, Chromium, Brave) found".
std::string find_browser_executable(const std::optional<std::string>& browser);
// `--profile-dir`, else .quillon/browser-profile-<port> in the profile folder.
std::string browser_profile_dir(const std::optional<std::string>& profile_dir, uint16_t port);
// The arguments after the executable.
std::vector<std::string> browser_arguments(uint16_t port, const std::string& profile_dir, bool headless,
                                           bool no_sandbox, const std::optional<std::string>& url);
// What starting a browser needs, found before anything runs: the executable
// and its profile folder, created.
struct BrowserStart {
    std::string executable;
    std::string profile_dir;
    // How long a started browser has to open its DevTools port: a first start
    // on a fresh profile has taken a busy machine over half a minute.
    std::chrono::milliseconds ready_limit = std::chrono::seconds(60);
};
// The errors of find_browser_executable, and the folder's creation error.
BrowserStart prepare_browser_start(const std::optional<std::string>& browser,
                                   const std::optional<std::string>& profile_dir, uint16_t port);
// `web launch`: reuses a browser answering on the port, else starts one.
Json launch_browser(session::LoadedSession& session, const std::optional<std::string>& url,
                    std::optional<uint16_t> port, bool headless, const std::optional<std::string>& browser,
                    const std::optional<std::string>& profile_dir, bool no_sandbox);
// The same with the start prepared beforehand.
Json launch_browser(session::LoadedSession& session, const BrowserStart& start, const std::optional<std::string>& url,
                    uint16_t port, bool headless, bool no_sandbox);
// True when the lower-cased name holds chrome, msedge, edge, brave, chromium or firefox.
bool is_browser_process_name(const std::string& name);
// The browser's OS window for the desktop fallbacks: `window` as a handle or
// title (its resolution error when it names none), else the frontmost visible
// browser window whose title holds `title_hint` ("No browser window shows the
// tab '...' in its title ..."), else, with no hint, the frontmost visible
// browser window ("No visible browser OS window found for OS fallback").
WindowInfo find_browser_window(const std::optional<std::string>& window, const std::optional<std::string>& title_hint);
// The frontmost of `visible` (top-level windows, frontmost first) that belongs
// to a browser and, when `title_hint` is not blank, holds it in its title
// (ignoring case).
std::optional<WindowInfo> pick_browser_window(const std::vector<WindowInfo>& visible,
                                              const std::optional<std::string>& title_hint);
// For observing the browser: the window find_browser_window gives for the hint,
// else any visible browser window; none when there is none.
std::optional<WindowInfo> any_browser_window(const std::optional<std::string>& title_hint);

// ---- visibility and status ----
enum class VisibilityMode { on, off, toggle, status };
// Trimmed, lower-cased word to mode. "Unsupported web visibility mode '{}' (use on|off|toggle|status)".
VisibilityMode parse_visibility_mode(const std::string& word);
// Whether the observed browser is headless: the user agent says so, else no
// window was seen and the desktop is not isolated.
bool observed_headless(const Json& version, bool os_window_found, bool desktop_isolated);
// Page-tab URLs worth reopening after a relaunch (no empty, devtools:// or chrome-extension:// ones).
std::vector<std::string> preserved_urls(const std::vector<std::string>& tab_urls, const std::optional<std::string>& url);
// `web show`, `web hide`, `web visible`.
Json set_browser_visibility(session::LoadedSession& session, const std::string& mode, std::optional<uint16_t> port,
                            const std::optional<std::string>& url, const std::optional<std::string>& browser,
                            const std::optional<std::string>& profile_dir, bool no_sandbox);
// `web status`; never fails.
Json browser_status(std::optional<uint16_t> port, std::optional<uint16_t> saved_port);

// ---- pointer commands on page refs ----
// A desktop pointer command (mouse click, move ...) at the point of the page
// element `ref` reaches that element only when its browser shows a window
// on this desktop. The refusal, naming the `web` command to use, when it
// shows none: `version` is the browser's /json/version (none when no browser
// answers on `port`), `window_on_desktop` whether a browser window is visible
// here (none: unknown, windows cannot be listed). None when the point may be used.
std::optional<std::string> pointer_ref_refusal(const std::string& ref, uint16_t port, const std::optional<Json>& version,
                                               std::optional<bool> window_on_desktop);
// Throws pointer_ref_refusal's text for the session's browser (its web refs'
// port), asked now.
void require_ref_on_desktop(const session::LoadedSession& session, const std::string& ref);

// ---- screenshots ----
// "tovak_web_<time>.png" for the first attempt, "tovak_web_<time>_<n>.png" after.
std::string screenshot_file_name(const std::string& time_text, unsigned attempt);
// "tovak_web_<local time>.png" in the temporary folder, with "_2", "_3" ... added
// when that name is taken; the name is claimed by creating an empty file.
std::string default_screenshot_path();
// `web screenshot`.
Json take_screenshot(session::LoadedSession& session, const std::optional<std::string>& output,
                     std::optional<uint16_t> port, const std::optional<std::string>& tab, bool full_page,
                     bool allow_fallback, const std::optional<std::string>& window);

}  // namespace tovak::web
