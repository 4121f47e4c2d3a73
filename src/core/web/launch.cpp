// Finding and starting the browser, and finding its operating-system window.
#include <filesystem>
#include <system_error>
#include <thread>

#include "backend/browser.h"
#include "backend/process.h"
#include "backend/processes.h"
#include "backend/search_path.h"
#include "backend/windows.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "core/web/dialog_keeper.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kLaunchReadyPoll{120};

bool exists_any(const std::string& path) {
    std::error_code ec;
    return fs::exists(to_path(path), ec);
}

std::optional<Json> try_version(uint16_t port) {
    try {
        return fetch_cdp_version(port);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<CdpTab> tabs_or_empty(uint16_t port) {
    try {
        return list_page_tabs(port);
    } catch (const Error&) {
        return {};
    }
}

void save_quietly(session::LoadedSession& session) {
    try {
        session::touch_and_save(session);
    } catch (const Error&) {
        // The browser runs either way; the next command resolves the port anew.
    }
}

// A browser already answering on the port: the URL opened in a new tab of it.
// A port held by anything else fails at once: a browser started there could
// not open its DevTools endpoint and would only be waited for.
std::optional<Json> reuse_running(session::LoadedSession& session, const std::optional<std::string>& url,
                                  uint16_t port) {
    if (!probe_cdp_port(port)) return std::nullopt;
    std::optional<Json> version;
    try {
        version = fetch_cdp_version(port);
    } catch (const Error& e) {
        throw Error::wrap(e, "Port " + std::to_string(port) +
                                 " on 127.0.0.1 is in use by a program that does not answer as a browser's DevTools "
                                 "endpoint (choose another --port)");
    }
    std::optional<CdpTab> opened;
    if (url) opened = open_new_tab(port, *url);
    const auto tabs = tabs_or_empty(port);
    session.data.web_cdp_port = port;
    if (opened) {
        session.data.web_target_id = opened->id;
    } else if (!tabs.empty()) {
        session.data.web_target_id = tabs.front().id;
    }
    save_quietly(session);
    return Json{{"already_running", true},
                {"port", port},
                {"version", std::move(*version)},
                {"opened_tab", opened ? cdp_tab_to_json(*opened) : Json(nullptr)},
                {"tab_count", tabs.size()},
                {"tabs", cdp_tabs_to_json(tabs)}};
}

std::string duration_text(milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// How a browser that ended without opening its port ended.
std::string ended_text(uint32_t code) {
    std::string said = "exit code " + std::to_string(code);
    if (code == 0) said += " (as a browser does that hands the start over to one already running with its profile)";
    return said;
}

// What became of a started browser that never opened its port: a command that
// fails leaves nothing of its own running, so the program it started is ended
// with what that started; one that had ended already is said so.
std::string outcome_of_unready(win32::HeldProcess& browser) {
    if (auto code = browser.exit_code()) return "; it had ended with " + ended_text(*code);
    win32_apps::end_process_tree(browser.pid());
    for (int i = 0; i < 40 && !browser.exit_code(); ++i) std::this_thread::sleep_for(milliseconds(50));
    return browser.exit_code() ? "; it was ended" : "; it still runs and could not be ended";
}

// Starts the prepared browser and waits for its DevTools endpoint; records
// the port, visibility and first tab in the session.
Json start_browser(session::LoadedSession& session, const BrowserStart& start, const std::optional<std::string>& url,
                   uint16_t port, bool headless, bool no_sandbox) {
    const std::string& executable = start.executable;
    const std::string& profile = start.profile_dir;
    win32::HeldProcess browser =
        win32::spawn_detached_held(executable, browser_arguments(port, profile, headless, no_sandbox, url));
    const uint32_t pid = browser.pid();

    std::optional<Json> version;
    const auto deadline = Clock::now() + start.ready_limit;
    while (Clock::now() < deadline) {
        version = try_version(port);
        if (version) break;
        // A browser that has ended opens no port: said at once, not after the
        // wait. (One last look, for a start it handed to a process of its own.)
        if (auto code = browser.exit_code()) {
            version = try_version(port);
            if (version) break;
            throw Error("Launched browser PID " + std::to_string(pid) + " did not expose CDP on port " +
                        std::to_string(port) + ": it ended with " + ended_text(*code));
        }
        std::this_thread::sleep_for(std::min(kLaunchReadyPoll, start.ready_limit));
    }
    if (!version) {
        throw Error("Launched browser PID " + std::to_string(pid) + " did not expose CDP on port " +
                    std::to_string(port) + " within " + duration_text(start.ready_limit) +
                    outcome_of_unready(browser));
    }
    // Dialogs of the first pages are known only to a keeper that follows
    // them before they open.
    keeper_start(port);
    const auto tabs = tabs_or_empty(port);
    session.data.web_cdp_port = port;
    session.data.web_visible = !headless;
    if (!tabs.empty()) session.data.web_target_id = tabs.front().id;
    save_quietly(session);
    return Json{{"already_running", false},
                {"pid", pid},
                {"browser", path_text(to_path(executable))},
                {"port", port},
                {"headless", headless},
                {"visible", !headless},
                {"profile_dir", path_text(to_path(profile))},
                {"version", std::move(*version)},
                {"tab_count", tabs.size()},
                {"tabs", cdp_tabs_to_json(tabs)}};
}

}  // namespace

std::string find_browser_executable(const std::optional<std::string>& browser) {
    if (browser) {
        if (exists_any(*browser)) {
            // Started by this path: a name of the current folder is not looked up elsewhere.
            const fs::path given = to_path(*browser);
            return given.is_relative() ? path_text(fs::absolute(given)) : *browser;
        }
        if (auto hit = win32::find_on_path(*browser)) return *hit;
        throw Error("Requested browser executable '" + *browser + "' not found");
    }
    if (auto found = win32::find_installed_browser()) return *found;
    throw Error("No Chromium-based browser (Chrome, Edge, Chromium, Brave) found");
}

std::string browser_profile_dir(const std::optional<std::string>& profile_dir, uint16_t port) {
    if (profile_dir) return *profile_dir;
    return path_text(to_path(session::default_folder()) / ("browser-profile-" + std::to_string(port)));
}

std::vector<std::string> browser_arguments(uint16_t port, const std::string& profile_dir, bool headless,
                                           bool no_sandbox, const std::optional<std::string>& url) {
    std::vector<std::string> args{"--remote-debugging-port=" + std::to_string(port), "--user-data-dir=" + profile_dir,
                                  "--no-first-run", "--no-default-browser-check", "--window-size=1280,860"};
    if (headless) {
        args.push_back("--headless=new");
        args.push_back("--disable-gpu");
    }
    if (no_sandbox) args.push_back("--no-sandbox");
    args.push_back(url ? *url : "about:blank");
    return args;
}

Json launch_browser(session::LoadedSession& session, const std::optional<std::string>& url,
                    std::optional<uint16_t> port_option, bool headless, const std::optional<std::string>& browser,
                    const std::optional<std::string>& profile_dir, bool no_sandbox) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    if (auto reused = reuse_running(session, url, port)) return std::move(*reused);
    return start_browser(session, prepare_browser_start(browser, profile_dir, port), url, port, headless, no_sandbox);
}

Json launch_browser(session::LoadedSession& session, const BrowserStart& start, const std::optional<std::string>& url,
                    uint16_t port, bool headless, bool no_sandbox) {
    if (auto reused = reuse_running(session, url, port)) return std::move(*reused);
    return start_browser(session, start, url, port, headless, no_sandbox);
}

BrowserStart prepare_browser_start(const std::optional<std::string>& browser,
                                   const std::optional<std::string>& profile_dir, uint16_t port) {
    BrowserStart start;
    start.executable = find_browser_executable(browser);
    start.profile_dir = browser_profile_dir(profile_dir, port);
    std::error_code ec;
    fs::create_directories(to_path(start.profile_dir), ec);
    if (ec) throw Error("Cannot create browser profile folder '" + start.profile_dir + "': " + ec.message());
    return start;
}

bool is_browser_process_name(const std::string& name) {
    const std::string lower = to_lower_unicode(name);
    for (const char* word : {"chrome", "msedge", "edge", "brave", "chromium", "firefox"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::optional<WindowInfo> pick_browser_window(const std::vector<WindowInfo>& visible,
                                              const std::optional<std::string>& title_hint) {
    const bool named_tab = title_hint && !is_blank(*title_hint);
    const std::string wanted = named_tab ? to_lower_unicode(*title_hint) : std::string();
    for (const WindowInfo& w : visible) {
        if (!is_browser_process_name(w.process_name)) continue;
        if (!named_tab || to_lower_unicode(w.title).find(wanted) != std::string::npos) return w;
    }
    return std::nullopt;
}

WindowInfo find_browser_window(const std::optional<std::string>& window, const std::optional<std::string>& title_hint) {
    // A window named, or a tab named, is the one the caller means: another
    // browser window (or another tab in front of the same one) is not it.
    if (window)
        return win32::resolve_target_window(window, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt);
    const auto visible = win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (auto found = pick_browser_window(visible, title_hint)) return *found;
    if (title_hint && !is_blank(*title_hint))
        throw Error("No browser window shows the tab '" + *title_hint +
                    "' in its title (a browser window's title names only its tab in front)");
    throw Error("No visible browser OS window found for OS fallback");
}

std::optional<WindowInfo> any_browser_window(const std::optional<std::string>& title_hint) {
    std::vector<WindowInfo> visible;
    try {
        visible = win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (auto found = pick_browser_window(visible, title_hint)) return found;
    return pick_browser_window(visible, std::nullopt);
}

}  // namespace tovak::web
