#pragma once
// The DevTools protocol of Chromium-family browsers: the HTTP endpoint on the
// loopback address (port choice, tab listing, opening and closing tabs, the
// choice of the working tab) and the command session over one tab's WebSocket.
// No connection outlives the command that opened it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/session.h"
#include "support/json.h"
#include "support/websocket.h"

namespace tovak::web {

constexpr uint16_t kDefaultCdpPort = 9222;

// One DevTools target as the browser describes it.
struct CdpTab {
    std::string id;
    std::string title;
    std::string url;
    std::string type;  // "page" for page tabs
    std::optional<std::string> webSocketDebuggerUrl;
    bool operator==(const CdpTab&) const = default;
};

// Reads the object form (unknown members ignored) or the array of the fields in
// order (missing trailing ones take their defaults). Throws tovak::Error with
// the reader's text: "missing field `id`", "invalid type: ..., expected a string".
CdpTab cdp_tab_from_json(const Json& value);
Json cdp_tab_to_json(const CdpTab& tab);
Json cdp_tabs_to_json(const std::vector<CdpTab>& tabs);

// ---- ports ----
// The explicit port, else TOVAK_CDP_PORT (trimmed decimal 0..65535, "+" allowed;
// anything else ignored), else the session's port, else 9222.
uint16_t resolve_cdp_port(std::optional<uint16_t> explicit_port, std::optional<uint16_t> saved_port);
// A TOVAK_CDP_PORT value as a port; none when it does not read as one.
std::optional<uint16_t> parse_port_env(const std::string& value);
// (reachable, port). With an explicit port: (true, it) without a probe.
std::pair<bool, uint16_t> check_cdp_port(std::optional<uint16_t> explicit_port, std::optional<uint16_t> saved_port);
// A 250 ms TCP connection attempt to 127.0.0.1:port.
bool probe_cdp_port(uint16_t port);

// ---- the HTTP endpoint ----
// /json/version as parsed. "CDP port {} is not listening on 127.0.0.1",
// "CDP /json/version failed on port {}".
Json fetch_cdp_version(uint16_t port);
// The targets of type "page", in the browser's order.
std::vector<CdpTab> list_page_tabs(uint16_t port);
// The page tabs of a /json/list body (pure part of list_page_tabs). A blank
// tab that an older version of the program kept for itself is no page of the
// user's and is left out.
std::vector<CdpTab> page_tabs_from_text(const std::string& body);
// Whether the tab is such a blank tab ("about:blank#tovak-dialog-relay-N").
bool is_dialog_relay(const CdpTab& tab);
// PUT /json/new?<encoded url>, once more with GET when the PUT fails.
CdpTab open_new_tab(uint16_t port, const std::string& url);
// Every byte of the UTF-8 text but ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(const std::string& text);
// The working tab: by id or title/url text, else the saved target, else the
// first tab that is no devtools:// or chrome-extension:// page, else the first.
const CdpTab& pick_page_tab(const std::vector<CdpTab>& tabs, const std::optional<std::string>& query,
                            const std::optional<std::string>& saved);
// `web close-tab`.
Json close_tab(session::LoadedSession& session, std::optional<uint16_t> port, const std::optional<std::string>& query);

// ---- the command session ----
// One open DevTools WebSocket connection. Used by one thread at a time.
class CdpSession {
public:
    explicit CdpSession(std::unique_ptr<ws::Connection> connection) : connection_(std::move(connection)) {}
    ws::Connection& connection() { return *connection_; }
    std::unique_ptr<ws::Connection> release() { return std::move(connection_); }
    uint64_t next_id = 1;
    // The params of the last dialog opened and not yet closed on this connection
    // (or, for a dialog opened before it, as the dialog keeper reported it).
    std::optional<Json> pending_dialog;
    // Whether the connect step's Page.enable was answered; a page blocked by a
    // dialog leaves it unanswered. Its id while the reply has yet to be read.
    bool page_enabled = false;
    std::optional<uint64_t> enable_pending;
    // Commands sent and not yet awaited, with their reply once it was read
    // while another one was awaited.
    std::map<uint64_t, std::optional<Json>> in_flight;
    // The sessions attached over this connection (Target.attachedToTarget),
    // by the id of their target.
    std::map<std::string, std::string> attached;

private:
    std::unique_ptr<ws::Connection> connection_;
};

using Timeout = std::chrono::nanoseconds;

// No reply came within the call's time limit, over a connection still open.
class CdpTimeout : public Error {
public:
    explicit CdpTimeout(std::string message) : Error(std::move(message)) {}
};
constexpr Timeout kEvaluateTimeout = std::chrono::seconds(12);
// What any other call on a page (input events, navigation) waits for its answer.
constexpr Timeout kPageCallTimeout = std::chrono::seconds(12);

// The parts of a "ws://<ip>:<port>/<path>" address: the host as written (what
// the upgrade's Host header carries) and the path, "/" when none. Throws
// tovak::Error for any other form.
struct CdpUrl {
    std::string host;
    std::string target;
};
CdpUrl split_cdp_url(const std::string& url);

// Connects to a "ws://<ip>:<port>/..." address and enables page events (the
// Page.enable is sent, its reply read with the next command's).
CdpSession cdp_connect(const std::string& url);
// The same without enabling page events (a browser-level target has none).
CdpSession cdp_connect_bare(const std::string& url);
// The session over an already open connection, with `Page.enable` sent (its
// reply not awaited, its failure ignored): what cdp_connect does after the
// handshake.
CdpSession cdp_open(std::unique_ptr<ws::Connection> connection);
// Sends one command and returns its reply's "result" ({} when absent); a
// connection that failed or closed throws ws::ConnectionLost. While
// a dialog blocks the page, calls the page itself must answer fail at once
// with the dialog text; an input event during which a dialog opens counts as
// delivered.
// `child` names a session attached over this connection (a frame run by
// another process); empty, the page's own.
Json cdp_call(CdpSession& session, const std::string& method, Json params, Timeout timeout,
              const std::string& child = {});
// Sends one command and returns its id, without reading anything.
uint64_t cdp_send(CdpSession& session, const std::string& method, Json params, const std::string& child = {});
// Reads until the reply to command `id` (sent for `method`) and returns it as
// cdp_call does. The replies to other commands sent and not yet awaited are
// kept for their own await.
Json cdp_await(CdpSession& session, uint64_t id, const std::string& method, Timeout timeout);
// Reads the session's messages for up to `limit` and returns true as soon as
// an event with one of the names arrives (dialog events are tracked as by
// cdp_call). False after the limit; ws::ConnectionLost when the connection
// fails or closes.
bool cdp_wait_event(CdpSession& session, std::chrono::milliseconds limit, const std::vector<std::string>& names);
// "Browser JS error: {}" when a Runtime reply says the script threw.
void throw_if_script_threw(const Json& result);
// Runtime.evaluate by value; the value, or null when there is none.
// "Browser JS error: {}" when the script threw.
Json cdp_evaluate(CdpSession& session, const std::string& expression, bool await_promise);
// "CDP error ({code}) in {method}: {message}" for a reply's "error" member.
[[noreturn]] void throw_cdp_reply_error(const Json& error, const std::string& method);
// The text that reports a dialog blocking the page.
std::string dialog_error_text(const Json& dialog);
// A session on the page tab a command targets.
std::pair<CdpSession, CdpTab> connect_page(uint16_t port, const std::optional<std::string>& query,
                                           const std::optional<std::string>& saved);
// A page tab as a browser-level client sees it (Target.getTargets): unlike
// /json/list, it names the tab whose page opened it.
struct PageTarget {
    std::string id;
    std::string url;
    std::optional<std::string> opener_id;  // none for a tab no page opened
    bool operator==(const PageTarget&) const = default;
};
// The page tabs, in the browser's order, over its own WebSocket; the blank
// tabs of an older version (is_dialog_relay) are left out.
std::vector<PageTarget> list_page_targets(uint16_t port);
// A session on a chosen tab. The dialog keeper is asked to follow the page
// first; a page it reports blocked by a dialog is not asked for its events
// (it would not answer) and the session starts with that dialog pending.
CdpSession open_page_session(uint16_t port, const CdpTab& tab);

// `web eval`.
Json eval_js(session::LoadedSession& session, const std::string& expression, std::optional<uint16_t> port,
             const std::optional<std::string>& query);

}  // namespace tovak::web
