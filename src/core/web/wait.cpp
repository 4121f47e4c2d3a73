// `web wait`: polling a page until an element shows up (or, with `gone`, no
// longer matches), with OCR of the browser window when DevTools is unreachable.
#include <thread>

#include "backend/interrupt.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "core/web/pages.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::web {

namespace {

constexpr uint64_t kIntervalFloorMs = 80;

bool has_matches(const Json& ocr_result) {
    if (!ocr_result.is_object()) return false;
    auto m = ocr_result.find("matches");
    return m != ocr_result.end() && m->is_array() && !m->empty();
}

// What the wait looked for, for its time-out: "the text 'Done' to show up".
std::string condition_text(const WaitRequest& r) {
    std::string what;
    if (r.selector && r.text) {
        what = "an element matching " + quoted_clip(*r.selector) + " with the text " + quoted_clip(*r.text);
    } else if (r.selector) {
        what = "an element matching " + quoted_clip(*r.selector);
    } else {
        what = "the text " + quoted_clip(*r.text);
    }
    return what + (r.gone ? " to go" : " to show up");
}

}  // namespace

Json wait_for(session::LoadedSession& session, const WaitRequest& r, const OsDesktop& desktop) {
    if (!r.text && !r.selector) throw Error("Specify --text or --selector to wait for");
    const OptText saved = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(r.port, session.data.web_cdp_port);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A deadline past what the clock can hold waits without end.
    const uint64_t max_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start).count());
    const Clock::time_point deadline =
        r.timeout_ms < max_ms ? start + std::chrono::milliseconds(r.timeout_ms) : Clock::time_point::max();
    // Why DevTools is out of the wait: kept for the errors the wait ends with.
    std::optional<Error> unreachable;
    // The last look found the element to click covered or disabled.
    std::optional<PageRefusal> covered;
    // The last look at the browser window failed: the text may still be there.
    std::optional<Error> read_error;
    if (!probe_cdp_port(port)) {
        unreachable = Error("CDP port " + std::to_string(port) + " is not listening on 127.0.0.1");
    }
    const bool click_when_found = r.click && !r.gone;
    const auto interval = std::chrono::milliseconds(std::max(r.interval_ms, kIntervalFloorMs));

    LocateQuery locate;
    locate.selector = r.selector;
    locate.text = r.text;

    for (;;) {
        if (!unreachable) {
            std::optional<std::pair<CdpSession, CdpTab>> page;
            try {
                page.emplace(connect_page(port, r.tab, saved));
            } catch (const Error& e) {
                if (!r.allow_fallback) throw;
                unreachable = e;
            }
            if (page) {
                auto& [cdp, tab] = *page;
                // With a click to follow, the element counts once a pointer at
                // its centre would meet it and it is enabled; until then it waits.
                const Json located = evaluate_with_selector(
                    cdp, click_when_found ? locate_then_script(locate, "") : locate_element_script(locate),
                    locate.selector);
                Json element = click_when_found ? member_or_null(located, "element") : located;
                bool found = is_found(element);
                covered = found && click_when_found ? cover_of(located, "nothing was clicked") : std::nullopt;
                if (covered) found = false;
                if (found != r.gone) {
                    bool clicked = false;
                    if (click_when_found) {
                        const double cx = number_member(element, "cx");
                        const double cy = number_member(element, "cy");
                        for (const char* type : {"mousePressed", "mouseReleased"}) {
                            if (cdp.pending_dialog) break;
                            cdp_call(cdp, "Input.dispatchMouseEvent",
                                     Json{{"type", type}, {"x", cx}, {"y", cy}, {"button", "left"}, {"clickCount", 1}},
                                     kPageCallTimeout);
                        }
                        clicked = true;
                    }
                    return Json{{"backend", "cdp"},   {"matched", true},          {"gone", r.gone},
                                {"clicked", clicked}, {"target_id", tab.id}, {"element", std::move(element)}};
                }
            }
        } else if (r.allow_fallback) {
            if (!r.text) {
                throw both_routes_failed(*unreachable,
                                         Error("CDP not reachable and selector-only wait cannot use OS OCR fallback"));
            }
            const WindowInfo window =
                after_devtools_failed(*unreachable, [&] { return desktop.browser_window(r.window, r.tab); });
            ocr::FindOptions find;
            find.query = *r.text;
            find.target.hwnd = window.hwnd;
            find.click = click_when_found;
            std::optional<Json> result;
            read_error.reset();
            try {
                result = desktop.ocr_find(session, find);
            } catch (const UnavailableError& e) {
                // No OCR here: the text's going could never be seen.
                if (r.gone) throw both_routes_failed(*unreachable, e);
                read_error = e;
            } catch (const WindowNotFound&) {
                result = Json::object();  // the window went, and its text with it
            } catch (const Error& e) {
                read_error = e;  // nothing read yet: a look without matches
            }
            const bool present = result && has_matches(*result);
            if (!r.gone && present) {
                return Json{{"backend", "os_fallback_ocr"}, {"fallback_used", true}, {"matched", true},
                            {"result", std::move(*result)}};
            }
            // A window that could not be read may still show the text.
            if (r.gone && !present && !read_error) {
                return Json{{"backend", "os_fallback_ocr"}, {"fallback_used", true}, {"matched", true},
                            {"gone", true}};
            }
        }
        if (Clock::now() >= deadline) {
            const Error timed_out("Timed out after " + std::to_string(r.timeout_ms) +
                                  "ms waiting for web condition (" + condition_text(r) + ")");
            if (covered) throw PageRefusal(Error::wrap(*covered, timed_out.message()));
            if (!unreachable) {
                throw Error::wrap(Error("the page never met it; see what it shows with `tovak web text` or `tovak "
                                        "web screenshot`, or wait longer with --timeout-ms"),
                                  timed_out.message());
            }
            // The desktop searched in vain, or, without the fallback, nothing looked.
            if (r.allow_fallback) {
                if (r.gone && read_error) {
                    throw both_routes_failed(
                        *unreachable, Error(timed_out.message() + "; the last look failed: " + read_error->full_message()));
                }
                throw both_routes_failed(*unreachable, timed_out);
            }
            throw Error::wrap(*unreachable, timed_out.message());
        }
        win32::sleep_unless_interrupted(interval);
    }
}

Json wait_for(session::LoadedSession& session, const WaitRequest& r) { return wait_for(session, r, system_os_desktop()); }

}  // namespace tovak::web
