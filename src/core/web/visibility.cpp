// Headless and visible browser modes, and `web status`.
#include <thread>

#include "backend/desktop.h"
#include "backend/windows.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr auto kCloseWaitLimit = std::chrono::seconds(4);
constexpr Timeout kBrowserCloseTimeout = std::chrono::seconds(12);
// How long the browser started again in the other mode has to open its port.
constexpr auto kRestartReadyLimit = std::chrono::seconds(12);

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// What is known about the browser on the port at the start of a call.
struct Observation {
    uint16_t port = 0;
    bool running = false;
    Json version;  // null when not running
    std::vector<CdpTab> tabs;
    win32::CurrentDesktop desktop;
    bool os_window_found = false;
    std::optional<bool> headless;  // unknown when not running
};

std::optional<std::string> first_title(const std::vector<CdpTab>& tabs) {
    if (tabs.empty()) return std::nullopt;
    return tabs.front().title;
}

bool window_found(const std::optional<std::string>& hint) { return any_browser_window(hint).has_value(); }

Observation observe(uint16_t port) {
    Observation o;
    o.port = port;
    if (probe_cdp_port(port)) {
        try {
            o.version = fetch_cdp_version(port);
            o.running = true;
        } catch (const Error&) {
        }
        try {
            o.tabs = list_page_tabs(port);
        } catch (const Error&) {
        }
    }
    o.desktop = win32::current_desktop();
    o.os_window_found = window_found(first_title(o.tabs));
    if (o.running) o.headless = observed_headless(o.version, o.os_window_found, o.desktop.isolated);
    return o;
}

// Brings the browser's window to the foreground; whether that worked.
bool focus_browser(const std::optional<std::string>& hint) {
    const std::optional<WindowInfo> w = any_browser_window(hint);
    if (!w) return false;
    try {
        win32::focus_window(w->hwnd);
        return true;
    } catch (const Error&) {
        return false;
    }
}

Json optional_bool(std::optional<bool> v) { return v ? Json(*v) : Json(nullptr); }

std::string isolated_hint(const std::string& desktop, uint16_t port) {
    return "Shell runs on isolated desktop '" + desktop +
           "'; re-run with `--show` or `TOVAK_DESKTOP=default` to launch on winsta0\\default, or run `tovak web "
           "stream --cdp-port " +
           std::to_string(port) + " --port 18910` for a live viewer URL.";
}

// Asks the browser to exit through its browser-level DevTools connection.
void request_browser_close(uint16_t port) {
    try {
        const Json version = fetch_cdp_version(port);
        auto url = version.find("webSocketDebuggerUrl");
        if (url == version.end() || !url->is_string()) return;
        CdpSession cdp = cdp_connect(url->get<std::string>());
        cdp_call(cdp, "Browser.close", Json::object(), kBrowserCloseTimeout);
    } catch (const Error&) {
        // The wait for the port to close decides.
    }
}

// Closes the running browser and waits until its port is free.
void close_for_switch(uint16_t port) {
    if (!probe_cdp_port(port)) return;
    request_browser_close(port);
    const auto deadline = Clock::now() + kCloseWaitLimit;
    while (Clock::now() < deadline) {
        if (!probe_cdp_port(port)) {
            std::this_thread::sleep_for(milliseconds(150));
            return;
        }
        std::this_thread::sleep_for(milliseconds(80));
    }
    if (probe_cdp_port(port)) {
        throw Error("Existing browser on port " + std::to_string(port) + " did not close in time for mode switch");
    }
}

}  // namespace

VisibilityMode parse_visibility_mode(const std::string& word) {
    const std::string w = to_lower_unicode(trim_unicode(word));
    for (const char* on : {"1", "on", "show", "true", "visible"})
        if (w == on) return VisibilityMode::on;
    for (const char* off : {"0", "off", "hide", "false", "hidden", "headless"})
        if (w == off) return VisibilityMode::off;
    for (const char* t : {"toggle", "switch", "flip"})
        if (w == t) return VisibilityMode::toggle;
    for (const char* s : {"status", "get", "info"})
        if (w == s) return VisibilityMode::status;
    throw Error("Unsupported web visibility mode '" + w + "' (use on|off|toggle|status)");
}

bool observed_headless(const Json& version, bool os_window_found, bool desktop_isolated) {
    if (version.is_object()) {
        auto ua = version.find("User-Agent");
        if (ua != version.end() && ua->is_string() &&
            to_lower_unicode(ua->get<std::string>()).find("headlesschrome") != std::string::npos) {
            return true;
        }
    }
    if (!os_window_found) return !desktop_isolated;
    return false;
}

std::vector<std::string> preserved_urls(const std::vector<std::string>& tab_urls, const std::optional<std::string>& url) {
    std::vector<std::string> out;
    for (const auto& u : tab_urls) {
        if (u.empty() || starts_with(u, "devtools://") || starts_with(u, "chrome-extension://")) continue;
        out.push_back(u);
    }
    if (out.empty() && url) out.push_back(*url);
    return out;
}

Json set_browser_visibility(session::LoadedSession& session, const std::string& mode_word,
                            std::optional<uint16_t> port_option, const std::optional<std::string>& url,
                            const std::optional<std::string>& browser, const std::optional<std::string>& profile_dir,
                            bool no_sandbox) {
    const VisibilityMode mode = parse_visibility_mode(mode_word);
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    const Observation o = observe(port);
    const std::optional<bool> visible = o.headless ? std::optional<bool>(!*o.headless) : std::nullopt;

    if (mode == VisibilityMode::status) {
        return Json{{"running", o.running},
                    {"visible", optional_bool(visible)},
                    {"headless", optional_bool(o.headless)},
                    {"os_window_visible", o.os_window_found},
                    {"desktop_name", o.desktop.name},
                    {"desktop_isolated", o.desktop.isolated},
                    {"port", port},
                    {"tab_count", o.tabs.size()},
                    {"tabs", cdp_tabs_to_json(o.tabs)},
                    {"version", o.running ? o.version : Json(nullptr)}};
    }

    bool target_visible = true;
    if (mode == VisibilityMode::on) target_visible = true;
    if (mode == VisibilityMode::off) target_visible = false;
    if (mode == VisibilityMode::toggle) target_visible = visible ? !*visible : true;

    if (o.running && visible && *visible == target_visible) {
        const bool focused = *visible && focus_browser(first_title(o.tabs));
        session.data.web_cdp_port = port;
        session.data.web_visible = *visible;
        try {
            session::touch_and_save(session);
        } catch (const Error&) {
        }
        Json result{{"changed", false},
                    {"previous_visible", *visible},
                    {"visible", *visible},
                    {"headless", !*visible},
                    {"os_window_visible", o.os_window_found},
                    {"desktop_name", o.desktop.name},
                    {"desktop_isolated", o.desktop.isolated},
                    {"focused", focused},
                    {"port", port},
                    {"tab_count", o.tabs.size()},
                    {"tabs", cdp_tabs_to_json(o.tabs)}};
        if (*visible && !o.os_window_found && o.desktop.isolated) result["hint"] = isolated_hint(o.desktop.name, port);
        return result;
    }

    std::vector<std::string> tab_urls;
    for (const auto& t : o.tabs) tab_urls.push_back(t.url);
    const std::vector<std::string> kept = preserved_urls(tab_urls, url);

    // Everything the new start needs is found first: a browser that cannot be
    // started again is left running with its tabs.
    BrowserStart start = prepare_browser_start(browser, profile_dir, port);
    start.ready_limit = kRestartReadyLimit;
    if (o.running) close_for_switch(port);

    std::optional<std::string> start_url = url;
    if (!start_url && !kept.empty()) start_url = kept.front();
    Json launch = launch_browser(session, start, start_url, port, !target_visible, no_sandbox);

    if (!url && kept.size() >= 2) {
        for (size_t i = 1; i < kept.size(); ++i) {
            try {
                open_new_tab(port, kept[i]);
            } catch (const Error&) {
            }
        }
        try {
            const auto tabs = list_page_tabs(port);
            launch["tab_count"] = tabs.size();
            launch["tabs"] = cdp_tabs_to_json(tabs);
        } catch (const Error&) {
        }
    }

    bool focused = false;
    if (target_visible) {
        std::this_thread::sleep_for(milliseconds(150));
        focused = focus_browser(std::nullopt);
    }
    return Json{{"changed", true},
                {"previous_visible", optional_bool(visible)},
                {"visible", target_visible},
                {"headless", !target_visible},
                {"focused", focused},
                {"preserved_urls", kept},
                {"port", port},
                {"launch", std::move(launch)}};
}

Json browser_status(std::optional<uint16_t> port_option, std::optional<uint16_t> saved_port) {
    const uint16_t port = resolve_cdp_port(port_option, saved_port);
    const win32::CurrentDesktop desktop = win32::current_desktop();
    Json windows = Json::array();
    try {
        for (const auto& w : win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt)) {
            if (is_browser_process_name(w.process_name)) windows.push_back(win32::window_info_to_json(w));
        }
    } catch (const Error&) {
    }
    if (!probe_cdp_port(port)) {
        const std::string p = std::to_string(port);
        return Json{{"cdp_connected", false},
                    {"port", port},
                    {"desktop_name", desktop.name},
                    {"desktop_isolated", desktop.isolated},
                    {"browser_windows", std::move(windows)},
                    {"hint", "Launch with `tovak web launch --port " + p + "` or start Chrome with `--remote-debugging-port=" +
                                 p + "`. OS fallback remains active."}};
    }
    Json version = nullptr;
    bool connected = false;
    try {
        version = fetch_cdp_version(port);
        connected = true;
    } catch (const Error&) {
    }
    std::vector<CdpTab> tabs;
    try {
        tabs = list_page_tabs(port);
    } catch (const Error&) {
    }
    return Json{{"cdp_connected", connected},
                {"port", port},
                {"desktop_name", desktop.name},
                {"desktop_isolated", desktop.isolated},
                {"version", std::move(version)},
                {"tab_count", tabs.size()},
                {"tabs", cdp_tabs_to_json(tabs)},
                {"browser_windows", std::move(windows)}};
}

std::optional<std::string> pointer_ref_refusal(const std::string& ref, uint16_t port, const std::optional<Json>& version,
                                               std::optional<bool> window_on_desktop) {
    const std::string_view trimmed = trim_unicode(ref);
    const std::string name = trimmed.starts_with('@') ? std::string(trimmed) : "@" + std::string(trimmed);
    const std::string browser = "Page element " + name + " belongs to a browser (DevTools port " +
                                std::to_string(port) + ")";
    const std::string use = ": act on it with the `web` commands, which reach the page itself (`tovak web click " +
                            name + "`)";
    if (!version)
        return browser + " that no longer answers, so no point on this desktop shows it; run `tovak web tree` again "
                         "once the browser runs" + use;
    if (observed_headless(*version, true, false))
        return browser + " that is headless and has no window on this desktop, so its point on the screen holds "
                         "something else" + use + ", or `tovak web show` to see the browser";
    if (window_on_desktop == false)
        return browser + " that shows no window on this desktop (it runs on another one), so its point on the screen "
                         "holds something else" + use;
    return std::nullopt;
}

void require_ref_on_desktop(const session::LoadedSession& session, const std::string& ref) {
    const uint16_t port = resolve_cdp_port(session.data.web_cdp_port, std::nullopt);
    std::optional<Json> version;
    try {
        version = fetch_cdp_version(port);
    } catch (const Error&) {
    }
    // Unknown where windows cannot be listed: the browser's own word decides.
    std::optional<bool> window;
    if (version) {
        try {
            const auto visible = win32::list_windows(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            window = pick_browser_window(visible, std::nullopt).has_value();
        } catch (const Error&) {
        }
    }
    if (auto refusal = pointer_ref_refusal(ref, port, version, window)) throw Error(*refusal);
}

}  // namespace tovak::web
