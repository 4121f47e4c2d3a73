#pragma once
// The page commands: opening URLs in tabs, element listings that bind @wN
// refs, page text, scrolling and history. Each opens its own DevTools
// connection and drops it before returning.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backend/records.h"
#include "core/session/session.h"
#include "core/web/cdp.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::web {

using OptText = std::optional<std::string>;

// The keys every desktop-fallback result carries: `backend`, `fallback_used`,
// `fallback_reason` (the DevTools error's own message) and `window`.
Json fallback_result(const std::string& backend, const Error& devtools_error, const WindowInfo& window);

// The error of a command whose fallback failed after its DevTools route did:
// the DevTools cause first (what the user has to mend: a dialog blocking the
// page, nothing listening on the port, no such element), then the
// fallback's: "<devtools>; desktop fallback: <fallback>".
Error both_routes_failed(const Error& devtools, const Error& fallback,
                         const std::string& fallback_name = "desktop fallback");

// Runs the fallback `route` for the DevTools failure `devtools`; the
// fallback's failure becomes both_routes_failed.
template <class Route>
auto after_devtools_failed(const Error& devtools, Route&& route, const std::string& fallback_name = "desktop fallback")
    -> decltype(route()) {
    try {
        return route();
    } catch (const Error& e) {
        throw both_routes_failed(devtools, e, fallback_name);
    }
}

// A failure the page itself gave while the DevTools route worked: an address
// that cannot be reached, an element that takes no text, a ref that no longer
// names the element it was bound to. A desktop fallback would only repeat it
// or act on something else, so none is tried.
class PageRefusal : public Error {
public:
    explicit PageRefusal(std::string message) : Error(std::move(message)) {}
    explicit PageRefusal(Error error) : Error(std::move(error)) {}
};

// Polls document.readyState every 80 ms until it is "interactive" or
// "complete" or `limit` has passed since the call; a failed evaluation counts
// as not ready. Only a lost connection fails it (ws::ConnectionLost), at once.
void wait_until_ready(CdpSession& cdp, std::chrono::milliseconds limit);

// A lost connection with "Browser connection lost while <doing>" as its outer message.
ws::ConnectionLost lost_while(const ws::ConnectionLost& lost, const std::string& doing);

// ---- opening pages ----

// Called with the id of the tab that is to show the page: for a navigated
// tab before the navigation starts, for a reused prefetched tab before it is
// brought to the front, for a new tab once it opened (its page may be loading).
using TabHook = std::function<void(const std::string& target_id)>;

// `web open`: the DevTools route (open_in_tab), recording the port and tab in
// the session; else, with fallback, a visible browser launched on the URL.
Json open_url(session::LoadedSession& session, const std::string& url, std::optional<uint16_t> port,
              const OptText& tab, bool new_tab, bool wait, bool fallback, bool reuse, const TabHook& before_tab = {});
// The DevTools core of `web open`: a live prefetched tab for the URL that
// shows the page loaded (not the browser's error page, not an HTTP error),
// else a new tab, else the chosen tab navigated (and waited for).
Json open_in_tab(const std::string& url, uint16_t port, const OptText& tab, const OptText& saved_target, bool new_tab,
                 bool wait, bool reuse, const TabHook& before_tab = {});

// ---- element listings ----

// `web tree`: the collected elements bound as @wN refs; with fallback the
// accessibility tree of the browser window.
Json element_tree(session::LoadedSession& session, std::optional<uint16_t> port, const OptText& tab, bool all,
                  uint64_t max, bool allow_fallback, const OptText& window);
// `web find`: up to 500 elements bound, those matching text/selector/role returned.
Json find_elements(session::LoadedSession& session, std::optional<uint16_t> port, const OptText& tab,
                   const OptText& text, const OptText& selector, const OptText& role);
// The find filters on one collected element (pure).
bool element_matches(const Json& element, const OptText& text, const OptText& selector, const OptText& role);

// ---- text, scrolling, history ----

// (dx, dy) of a direction ("up", "down", "left", "right", any case) and an
// amount (its absolute value, at least 50). "Unsupported scroll direction: {}".
std::pair<int64_t, int64_t> scroll_delta(const std::string& direction, int32_t amount);

Json page_text(session::LoadedSession& session, std::optional<uint16_t> port, const OptText& tab,
               const OptText& selector, bool allow_fallback, const OptText& window);
Json scroll_page(session::LoadedSession& session, const std::string& direction, int32_t amount, const OptText& selector,
                 std::optional<uint16_t> port, const OptText& tab, bool allow_fallback, const OptText& window);
// action: "back" or "forward".
Json navigate_history(session::LoadedSession& session, const std::string& action, std::optional<uint16_t> port,
                      const OptText& tab);
Json reload_tab(session::LoadedSession& session, std::optional<uint16_t> port, const OptText& tab, bool ignore_cache);

}  // namespace tovak::web
