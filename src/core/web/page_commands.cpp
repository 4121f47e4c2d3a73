// `web text`, `web scroll`, `web back`, `web forward` and `web reload`.
#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "core/ocr/ocr.h"
#include "core/ui/commands.h"
#include "core/web/browser.h"
#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int32_t kMinScroll = 50;
// How long a move (back, forward, reload) may take to bring its document and
// make it usable.
constexpr milliseconds kMoveLimit{8000};
constexpr milliseconds kMovePoll{80};
const std::vector<std::string> kMoveEvents{"Page.frameNavigated", "Page.navigatedWithinDocument",
                                           "Page.javascriptDialogOpening"};
// The tab's location, and on the browser's error page the error it shows.
const char* const kLocationScript =
    "({url: location.href, title: document.title, error: location.href.startsWith('chrome-error://') ? "
    "(String((document.querySelector('.error-code') || {}).textContent || '').trim() || "
    "'the browser shows its error page') : null})";

// Where the tab stands: its place in its history and, when asked for, the
// main frame's document (a new document commits with a new loader id).
struct TabPlace {
    int64_t index = -1;
    int64_t entries = 0;
    std::string url;
    std::string loader;
};

TabPlace tab_place(CdpSession& cdp, bool document) {
    // The history is the browser's to answer; the frame tree the page's, which
    // cannot answer while a dialog blocks it.
    const uint64_t history_call = cdp_send(cdp, "Page.getNavigationHistory", Json::object());
    const uint64_t tree_call = document ? cdp_send(cdp, "Page.getFrameTree", Json::object()) : 0;
    const Json history = cdp_await(cdp, history_call, "Page.getNavigationHistory", kPageCallTimeout);
    TabPlace place;
    place.index = int64_member(history, "currentIndex").value_or(-1);
    if (const Json& entries = member_or_null(history, "entries"); entries.is_array()) {
        place.entries = static_cast<int64_t>(entries.size());
        if (place.index >= 0 && place.index < place.entries) place.url = string_member(entries[place.index], "url");
    }
    if (document) {
        if (cdp.pending_dialog) throw Error(dialog_error_text(*cdp.pending_dialog));
        const Json tree = cdp_await(cdp, tree_call, "Page.getFrameTree", kPageCallTimeout);
        place.loader = string_member(member_or_null(member_or_null(tree, "frameTree"), "frame"), "loaderId");
    }
    return place;
}

// Waits, until `deadline`, for the tab to leave `before`: another history
// entry, or for a reload a new document. A dialog the move raised (a page
// asking before it is left) fails it with the dialog's text.
bool wait_for_move(CdpSession& cdp, const TabPlace& before, bool reload, Clock::time_point deadline) {
    for (;;) {
        if (cdp.pending_dialog) throw Error(dialog_error_text(*cdp.pending_dialog));
        try {
            const TabPlace now = tab_place(cdp, reload);
            if (reload ? now.loader != before.loader : now.index != before.index) return true;
        } catch (const ws::ConnectionLost&) {
            throw;
        } catch (const Error&) {
            // A page changing process answers nothing for a moment; a dialog
            // is seen at the top of the loop.
        }
        if (Clock::now() >= deadline) return false;
        cdp_wait_event(cdp, kMovePoll, kMoveEvents);
    }
}

// The tab's location once a move has brought its document: waited for until
// usable (within the move's limit), and a failure when it is the browser's
// error page.
Json moved_location(CdpSession& cdp, Clock::time_point deadline, const std::string& failure) {
    wait_until_ready(cdp, std::chrono::ceil<milliseconds>(std::max(deadline - Clock::now(), Clock::duration::zero())));
    Json location = Json::object();
    try {
        location = cdp_evaluate(cdp, kLocationScript, false);
    } catch (const ws::ConnectionLost&) {
        throw;
    } catch (const Error&) {
        // The document went on at once (a redirect by script): the move was made.
    }
    if (const Json& error = member_or_null(location, "error"); error.is_string()) {
        throw PageRefusal(failure + ": " + error.get<std::string>());
    }
    return location;
}

}  // namespace

std::pair<int64_t, int64_t> scroll_delta(const std::string& direction, int32_t amount) {
    // The smallest 32-bit number has no positive counterpart: it scrolls by the minimum.
    const int32_t magnitude = amount == INT32_MIN ? 0 : (amount < 0 ? -amount : amount);
    const int64_t a = std::max(magnitude, kMinScroll);
    const std::string d = to_lower_unicode(direction);
    if (d == "up") return {0, -a};
    if (d == "down") return {0, a};
    if (d == "left") return {-a, 0};
    if (d == "right") return {a, 0};
    throw Error("Unsupported scroll direction: " + d);
}

Json page_text(session::LoadedSession& session, std::optional<uint16_t> port_option, const OptText& tab_query,
               const OptText& selector, bool allow_fallback, const OptText& window) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    try {
        auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
        const Json value = evaluate_with_selector(cdp, page_text_script(selector), selector);
        const Json text = member_or_null(value, "text");
        const std::string body = text.is_string() ? text.get<std::string>() : std::string();
        return Json{{"backend", "cdp"},
                    {"port", port},
                    {"target_id", tab.id},
                    {"url", member_or_null(value, "url")},
                    {"title", member_or_null(value, "title")},
                    {"found", member_or_null(value, "found")},
                    {"length", utf8_char_count(body)},
                    {"text", body}};
    } catch (const PageRefusal&) {
        throw;  // OCR of the whole window is no answer to a selector the page refused
    } catch (const Error& e) {
        if (!allow_fallback) throw;
        return after_devtools_failed(e, [&] {
            const WindowInfo w = find_browser_window(window, tab_query);
            ocr::ReadOptions options;
            options.target.hwnd = w.hwnd;
            options.focus = true;
            Json read = ocr::ocr_read(&session, options, ocr::system_desktop());
            Json result = fallback_result("os_fallback_ocr", e, w);
            result["ocr"] = std::move(read);
            return result;
        });
    }
}

Json scroll_page(session::LoadedSession& session, const std::string& direction, int32_t amount, const OptText& selector,
                 std::optional<uint16_t> port_option, const OptText& tab_query, bool allow_fallback,
                 const OptText& window) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    const auto [dx, dy] = scroll_delta(direction, amount);
    try {
        auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
        const Json moved = evaluate_with_selector(cdp, scroll_by_script(selector, dx, dy), selector);
        // The wheel over the window cannot aim at an element: it would scroll
        // whatever lies under it.
        if (member_or_null(moved, "found") != Json(true)) {
            throw PageRefusal("No element matches the selector '" + selector.value_or("") + "': nothing was scrolled");
        }
        return Json{{"backend", "cdp"},
                    {"port", port},
                    {"target_id", tab.id},
                    {"direction", direction},
                    {"dx", dx},
                    {"dy", dy},
                    {"scrolled_x", member_or_null(moved, "x")},
                    {"scrolled_y", member_or_null(moved, "y")}};
    } catch (const PageRefusal&) {
        throw;
    } catch (const Error& e) {
        if (!allow_fallback) throw;
        return after_devtools_failed(e, [&] {
            const WindowInfo w = find_browser_window(window, tab_query);
            const int64_t distance = dx != 0 ? dx : dy;
            const int32_t clicks =
                static_cast<int32_t>(std::max<int64_t>((distance < 0 ? -distance : distance) / 100, 1));
            Json wheel = ui::scroll_element(ui::system_desktop(), w, to_lower_unicode(direction), clicks,
                                            std::nullopt, std::nullopt);
            Json result = fallback_result("os_fallback_scroll", e, w);
            result["result"] = std::move(wheel);
            return result;
        });
    }
}

Json navigate_history(session::LoadedSession& session, const std::string& action, std::optional<uint16_t> port_option,
                      const OptText& tab_query) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    const bool back = action == "back";
    Json location;
    try {
        const TabPlace before = tab_place(cdp, false);
        if (back ? before.index <= 0 : before.index + 1 >= before.entries) {
            throw Error(std::string("There is no ") + (back ? "earlier" : "later") +
                        " page in the tab's history: nothing was done");
        }
        const auto deadline = Clock::now() + kMoveLimit;
        cdp_evaluate(cdp, back ? "history.back()" : "history.forward()", false);
        if (!wait_for_move(cdp, before, false, deadline)) {
            throw Error("The tab did not go " + action + " within " + std::to_string(kMoveLimit.count() / 1000) + " s");
        }
        location = moved_location(cdp, deadline, "Going " + action + " did not bring a page");
    } catch (const ws::ConnectionLost& e) {
        throw lost_while(e, "going " + action);
    }
    return Json{{"backend", "cdp"},
                {"action", action},
                {"target_id", tab.id},
                {"url", member_or_null(location, "url")},
                {"title", member_or_null(location, "title")}};
}

Json reload_tab(session::LoadedSession& session, std::optional<uint16_t> port_option, const OptText& tab_query,
                bool ignore_cache) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    // The connection has asked for page events already; only the wake-ups of
    // the wait depend on them, since the wait reads the tab itself.
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    Json location;
    try {
        const TabPlace before = tab_place(cdp, true);
        const auto deadline = Clock::now() + kMoveLimit;
        cdp_call(cdp, "Page.reload", Json{{"ignoreCache", ignore_cache}}, kPageCallTimeout);
        // Until the new document has come, the old one still answers, ready.
        if (!wait_for_move(cdp, before, true, deadline)) {
            throw Error("The tab did not reload within " + std::to_string(kMoveLimit.count() / 1000) +
                        " s: no new document came");
        }
        location = moved_location(cdp, deadline, "Could not reload '" + before.url + "'");
    } catch (const ws::ConnectionLost& e) {
        throw lost_while(e, "reloading the tab");
    }
    return Json{{"backend", "cdp"},
                {"action", "reload"},
                {"ignore_cache", ignore_cache},
                {"target_id", tab.id},
                {"url", member_or_null(location, "url")},
                {"title", member_or_null(location, "title")}};
}

}  // namespace tovak::web
