// `web text`, `web scroll`, `web back`, `web forward` and `web reload`.
#include <chrono>
#include <climits>
#include <thread>

#include "core/ocr/ocr.h"
#include "core/ui/commands.h"
#include "core/web/browser.h"
#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;

constexpr int32_t kMinScroll = 50;
constexpr milliseconds kHistorySettle{150};
constexpr milliseconds kReloadReadyLimit{8000};
const char* const kLocationScript = "({url: location.href, title: document.title})";

Json member_or_null(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() ? *it : Json(nullptr);
}

// The tab's location after a move; an empty object when the page cannot
// answer. A lost connection fails the command: the move may not have happened.
Json read_location(CdpSession& cdp, const std::string& doing) {
    try {
        return cdp_evaluate(cdp, kLocationScript, false);
    } catch (const ws::ConnectionLost& e) {
        throw lost_while(e, doing);
    } catch (const Error&) {
        return Json::object();
    }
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
        const Json value = cdp_evaluate(cdp, page_text_script(selector), false);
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
        const Json moved = cdp_evaluate(cdp, scroll_by_script(selector, dx, dy), false);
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
    cdp_evaluate(cdp, action == "back" ? "history.back()" : "history.forward()", false);
    std::this_thread::sleep_for(kHistorySettle);
    const Json location = read_location(cdp, "going " + action);
    return Json{{"backend", "cdp"},
                {"action", action},
                {"target_id", tab.id},
                {"url", member_or_null(location, "url")},
                {"title", member_or_null(location, "title")}};
}

Json reload_tab(session::LoadedSession& session, std::optional<uint16_t> port_option, const OptText& tab_query,
                bool ignore_cache) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, tab_query, session.data.web_target_id);
    try {
        cdp_call(cdp, "Page.enable", Json::object(), kPageCallTimeout);
    } catch (const Error&) {
        // Only the load events depend on it; the poll below reads the state itself.
    }
    try {
        cdp_call(cdp, "Page.reload", Json{{"ignoreCache", ignore_cache}}, kPageCallTimeout);
        wait_until_ready(cdp, kReloadReadyLimit);
    } catch (const ws::ConnectionLost& e) {
        throw lost_while(e, "reloading the tab");
    }
    const Json location = read_location(cdp, "reloading the tab");
    return Json{{"backend", "cdp"},
                {"action", "reload"},
                {"ignore_cache", ignore_cache},
                {"target_id", tab.id},
                {"url", member_or_null(location, "url")},
                {"title", member_or_null(location, "title")}};
}

}  // namespace tovak::web
