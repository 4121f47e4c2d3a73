// `web open`: a prefetched background tab, a new tab or a navigated tab, with a
// visible browser launched on the URL when DevTools fails.
#include <thread>

#include "core/web/browser.h"
#include "core/web/pages.h"
#include "core/web/prefetch.h"
#include "support/loopback_http.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kNavigateReadyLimit{10000};
constexpr milliseconds kReadyPoll{80};
constexpr milliseconds kNewTabSettle{400};
constexpr Timeout kLandingProbeTimeout = std::chrono::seconds(3);
const std::vector<std::string> kProgressEvents{"Page.domContentEventFired", "Page.loadEventFired",
                                               "Page.frameStoppedLoading"};

const char* const kHint =
    "Reused prefetched background tab without reloading. Run `tovak web reload` if fresh content is needed.";

// Brings the tab to the front over the browser-level WebSocket, else over HTTP.
// Best effort: a tab that stays behind is still the one reported.
void activate_tab(uint16_t port, const std::string& target_id) {
    try {
        const Json version = fetch_cdp_version(port);
        auto url = version.is_object() ? version.find("webSocketDebuggerUrl") : version.end();
        if (!version.is_object() || url == version.end() || !url->is_string()) throw Error("no browser WebSocket");
        CdpSession browser = cdp_connect(url->get<std::string>());
        cdp_call(browser, "Target.activateTarget", Json{{"targetId", target_id}}, kPageCallTimeout);
        return;
    } catch (const Error&) {
    }
    try {
        http::loopback_request("GET", port, "/json/activate/" + target_id);
    } catch (const Error&) {
    }
}

// Whether the tab holds its page loaded: a document of its own (not the
// browser's error page), past loading, that its server answered with success.
// A tab that does not answer in time (a dialog blocks it) does not.
const char* const kLoadedProbe =
    "(() => { const nav = performance.getEntriesByType('navigation')[0];"
    " return {error: location.href.startsWith('chrome-error://'), loading: document.readyState === 'loading',"
    " status: nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0}; })()";
constexpr Timeout kLoadedProbeTimeout = std::chrono::seconds(3);

bool shows_loaded_page(const CdpTab& tab) {
    if (!tab.webSocketDebuggerUrl) return false;
    try {
        CdpSession cdp = cdp_connect_bare(*tab.webSocketDebuggerUrl);
        const Json probe{{"expression", kLoadedProbe}, {"returnByValue", true}};
        const Json reply = cdp_call(cdp, "Runtime.evaluate", probe, kLoadedProbeTimeout);
        const Json::json_pointer at("/result/value");
        if (!reply.is_object() || !reply.contains(at)) return false;
        const Json& v = reply.at(at);
        const Json& status = member_or_null(v, "status");
        return member_or_null(v, "error") == Json(false) && member_or_null(v, "loading") == Json(false) &&
               status.is_number_integer() && status.get<int64_t>() >= 200 && status.get<int64_t>() < 400;
    } catch (const Error&) {
        return false;
    }
}

std::optional<Json> reuse_prefetched(const std::string& url, uint16_t port, const TabHook& before_tab) {
    if (!probe_cdp_port(port)) return std::nullopt;
    std::vector<CdpTab> live;
    try {
        live = list_page_tabs(port);
    } catch (const Error&) {
        return std::nullopt;
    }
    // Only a tab that shows the very page asked for, loaded, stands in for opening it.
    auto match = find_prefetched_page(port, url, live);
    if (!match || !shows_loaded_page(match->first)) return std::nullopt;
    const CdpTab& tab = match->first;
    if (before_tab) before_tab(tab.id);
    activate_tab(port, tab.id);
    return Json{{"backend", "cdp"},
                {"port", port},
                {"new_tab", false},
                {"reused_prefetched_tab", true},
                {"target_id", tab.id},
                {"requested_url", url},
                {"url", tab.url},
                {"title", tab.title},
                {"tab", cdp_tab_to_json(tab)},
                {"hint", kHint}};
}

PageRefusal unreachable(const std::string& url, const std::string& cause) {
    return PageRefusal("Could not open '" + url + "': " + cause);
}

// The failure a navigation reply reports: Page.navigate answers once the
// navigation committed or failed. None for a page that loaded (whatever its
// HTTP status) and for an address that started a download.
OptText navigation_error(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    if (auto d = reply.find("isDownload"); d != reply.end() && d->is_boolean() && d->get<bool>()) return std::nullopt;
    auto e = reply.find("errorText");
    if (e == reply.end() || !e->is_string() || e->get_ref<const std::string&>().empty()) return std::nullopt;
    return e->get<std::string>();
}

bool is_error_page(const std::string& location) { return location.rfind("chrome-error://", 0) == 0; }

// Where the tab's document is and, on the browser's error page, the error
// code it shows (filled in while that page loads).
const char* const kLandingProbe =
    "({href: location.href, error: location.href.startsWith('chrome-error://'), "
    "code: String((document.querySelector('.error-code') || {}).textContent || ''), "
    "complete: document.readyState === 'complete'})";

// A new tab after its pause: the browser's error code when it landed on its
// error page. It starts on about:blank, so until its address has committed
// (up to the navigation's limit) the outcome is not known yet. The session
// asks for no page events: a fresh tab on a busy machine can be slow to
// grant them. A tab that does not answer (a dialog blocks it) or went away is
// not judged.
OptText new_tab_error(const CdpTab& tab, const std::string& url) {
    if (!tab.webSocketDebuggerUrl || url == "about:blank") return std::nullopt;
    const auto text = [](const Json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto flag = [](const Json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_boolean() && it->get<bool>();
    };
    try {
        CdpSession cdp = cdp_connect_bare(*tab.webSocketDebuggerUrl);
        const Json params{{"expression", kLandingProbe}, {"returnByValue", true}};
        const Json::json_pointer value("/result/value");
        const auto deadline = Clock::now() + kNavigateReadyLimit;
        for (;;) {
            const Json reply = cdp_call(cdp, "Runtime.evaluate", params, kLandingProbeTimeout);
            if (!reply.is_object() || !reply.contains(value) || !reply.at(value).is_object()) return std::nullopt;
            const Json& landing = reply.at(value);
            const bool late = Clock::now() >= deadline;
            if (text(landing, "href") != "about:blank" && !flag(landing, "error")) return std::nullopt;
            if (flag(landing, "error")) {
                // The page shows the code without the prefix the navigation reply gives it.
                const std::string code = text(landing, "code");
                if (!code.empty()) return code.rfind("ERR_", 0) == 0 ? "net::" + code : code;
                if (flag(landing, "complete") || late) return std::string("the browser shows its error page");
            }
            // Still blank at the end: the address took no page in the time a
            // navigation in a tab is given either.
            if (late) return "no page came within " + std::to_string(kNavigateReadyLimit.count() / 1000) + " s";
            std::this_thread::sleep_for(kReadyPoll);
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

Json navigate(const std::string& url, uint16_t port, const OptText& tab_query, const OptText& saved_target,
              bool wait, const TabHook& before_tab) {
    auto [cdp, tab] = connect_page(port, tab_query, saved_target);
    if (before_tab) before_tab(tab.id);
    // The title before navigating stands in when the page cannot be read after
    // it; a tab reached by its saved id was not described on the way. The
    // browser answers that question itself, before the navigation even starts,
    // so both go out together.
    std::string title_before = tab.title;
    std::optional<uint64_t> info_call;
    if (title_before.empty()) {
        try {
            info_call = cdp_send(cdp, "Target.getTargetInfo", Json::object());
        } catch (const ws::ConnectionLost& e) {
            throw lost_while(e, "opening '" + url + "'");
        } catch (const Error&) {
        }
    }
    Json reply, location;
    try {
        const uint64_t navigate_call = cdp_send(cdp, "Page.navigate", Json{{"url", url}});
        if (info_call) {
            try {
                const Json info = cdp_await(cdp, *info_call, "Target.getTargetInfo", std::chrono::seconds(1));
                const Json title = info.value("targetInfo", Json::object()).value("title", Json(""));
                if (title.is_string()) title_before = title.get<std::string>();
            } catch (const ws::ConnectionLost&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        try {
            reply = cdp_await(cdp, navigate_call, "Page.navigate", kPageCallTimeout);
        } catch (const CdpTimeout& e) {
            // The browser took the address but no page came; a browser
            // launched on it would wait the same.
            throw PageRefusal(Error::wrap(e, "Could not open '" + url + "': no page came within " +
                                                 std::to_string(kPageCallTimeout.count() / 1'000'000'000) + " s"));
        }
        if (const OptText failed = navigation_error(reply)) throw unreachable(url, *failed);
        if (wait) wait_until_ready(cdp, kNavigateReadyLimit);
        try {
            location = cdp_evaluate(cdp, "({url: location.href, title: document.title})", false);
        } catch (const ws::ConnectionLost&) {
            throw;
        } catch (const Error&) {
            location = Json{{"url", url}, {"title", title_before}};
        }
    } catch (const ws::ConnectionLost& e) {
        throw lost_while(e, "opening '" + url + "'");
    }
    Json frame_id = nullptr;
    if (reply.is_object()) {
        if (auto it = reply.find("frameId"); it != reply.end()) frame_id = *it;
    }
    auto text = [&](const char* key, const std::string& fallback) {
        auto it = location.is_object() ? location.find(key) : location.end();
        return location.is_object() && it != location.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    const std::string landed = text("url", url);
    // A failure the reply did not carry (a redirect that failed later, say).
    if (is_error_page(landed)) throw unreachable(url, "the browser shows its error page");
    return Json{{"backend", "cdp"},
                {"port", port},
                {"target_id", tab.id},
                {"frame_id", std::move(frame_id)},
                {"url", landed},
                {"title", text("title", "")}};
}

}  // namespace

ws::ConnectionLost lost_while(const ws::ConnectionLost& lost, const std::string& doing) {
    return ws::ConnectionLost(Error::wrap(lost, "Browser connection lost while " + doing));
}

void wait_until_ready(CdpSession& cdp, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (Clock::now() >= deadline) return;
        try {
            const Json state = cdp_evaluate(cdp, "document.readyState", false);
            if (state == "interactive" || state == "complete") return;
        } catch (const ws::ConnectionLost&) {
            throw;  // no later attempt can succeed
        } catch (const Error&) {
            // A document between navigations has no context to evaluate in yet.
        }
        // The pause ends early when the document reports progress.
        cdp_wait_event(cdp, kReadyPoll, kProgressEvents);
    }
}

Json open_in_tab(const std::string& url, uint16_t port, const OptText& tab_query, const OptText& saved_target,
                 bool new_tab, bool wait, bool reuse, const TabHook& before_tab) {
    if (reuse && !tab_query) {
        if (auto reused = reuse_prefetched(url, port, before_tab)) return *reused;
    }
    if (new_tab) {
        const CdpTab tab = open_new_tab(port, url);
        if (before_tab) before_tab(tab.id);
        if (wait) {
            std::this_thread::sleep_for(kNewTabSettle);
            if (const OptText failed = new_tab_error(tab, url)) throw unreachable(url, *failed);
        }
        return Json{{"backend", "cdp"},
                    {"port", port},
                    {"new_tab", true},
                    {"tab", cdp_tab_to_json(tab)},
                    {"url", tab.url},
                    {"title", tab.title}};
    }
    return navigate(url, port, tab_query, saved_target, wait, before_tab);
}

Json open_url(session::LoadedSession& session, const std::string& url, std::optional<uint16_t> port_option,
              const OptText& tab_query, bool new_tab, bool wait, bool fallback, bool reuse,
              const TabHook& before_tab) {
    const OptText saved_target = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    Json result;
    try {
        result = open_in_tab(url, port, tab_query, saved_target, new_tab, wait, reuse, before_tab);
    } catch (const PageRefusal&) {
        throw;  // the browser works: another one launched on the URL would fail the same way
    } catch (const Error& e) {
        if (!fallback) throw;
        Json launch = after_devtools_failed(
            e, [&] { return launch_browser(session, url, port, false, std::nullopt, std::nullopt, false); },
            "launch fallback");
        return Json{{"backend", "os_launch_fallback"},
                    {"fallback_used", true},
                    {"fallback_reason", e.message()},
                    {"launch", std::move(launch)}};
    }
    const auto before = std::make_pair(session.data.web_cdp_port, session.data.web_target_id);
    session.data.web_cdp_port = port;
    if (auto id = result.find("target_id"); id != result.end()) {
        if (id->is_string()) session.data.web_target_id = id->get<std::string>();
    } else if (auto tab = result.find("tab"); tab != result.end() && tab->is_object()) {
        if (auto tid = tab->find("id"); tid != tab->end() && tid->is_string()) {
            session.data.web_target_id = tid->get<std::string>();
        }
    }
    // The same tab again (the usual case) leaves nothing of this command to save.
    if (before == std::make_pair(session.data.web_cdp_port, session.data.web_target_id) &&
        before == std::make_pair(session.base.web_cdp_port, session.base.web_target_id)) {
        return result;
    }
    try {
        session::touch_and_save(session);
    } catch (const Error&) {
        // The page is open; the runner saves the session again after the command.
    }
    return result;
}

}  // namespace tovak::web
