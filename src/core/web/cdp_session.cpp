// The DevTools command session: one WebSocket per tab, commands and replies,
// dialog tracking, script evaluation and `web eval`.
#include <cstdio>

#include "core/web/cdp.h"
#include "core/web/dialog_keeper.h"
#include "support/debug_text.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{800};
constexpr milliseconds kReceiveLimit{12000};
constexpr milliseconds kSendLimit{5000};

// Input events: the page takes them before the dialog they cause opens, and
// their reply only comes once that dialog is closed.
bool is_input_event(const std::string& method) { return method.starts_with("Input."); }

// Calls the page's renderer must answer, which it cannot while a dialog blocks
// it: sent anyway they would only end in the read time-out.
bool blocked_by_dialog(const std::string& method) {
    return method.starts_with("Runtime.") || method.starts_with("DOM.") || is_input_event(method) ||
           method == "Page.captureScreenshot" || method == "Page.getFrameTree";
}

std::optional<uint64_t> reply_id(const Json& message) {
    auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

// Whether unreadable message text is the reply `id`: the browser writes the id
// first ({"id":7,"result":...}), so a reply that cannot be read still fails
// its call at once instead of leaving it to wait for its time limit.
bool is_reply_text(std::string_view text, uint64_t id) {
    const std::string head = "{\"id\":" + std::to_string(id);
    return text.starts_with(head) && text.size() > head.size() && (text[head.size()] == ',' || text[head.size()] == '}');
}

}  // namespace

[[noreturn]] void throw_cdp_reply_error(const Json& error, const std::string& method) {
    int64_t code = -1;
    std::string message = "Unknown CDP error";
    if (error.is_object()) {
        auto c = error.find("code");
        if (c != error.end() && c->is_number_integer()) {
            if (c->is_number_unsigned()) {
                const uint64_t u = c->get<uint64_t>();
                if (u <= static_cast<uint64_t>(INT64_MAX)) code = static_cast<int64_t>(u);
            } else {
                code = c->get<int64_t>();
            }
        }
        auto m = error.find("message");
        if (m != error.end() && m->is_string()) message = m->get<std::string>();
    }
    throw Error("CDP error (" + std::to_string(code) + ") in " + method + ": " + message);
}

namespace {

// Keeps the pending dialog and the attached sessions up to date from an event.
void track_event(CdpSession& session, const std::string& event, const Json& message) {
    if (event == "Target.attachedToTarget" || event == "Target.detachedFromTarget") {
        auto params = message.find("params");
        if (params == message.end() || !params->is_object()) return;
        const std::string child = string_member(*params, "sessionId");
        if (event == "Target.detachedFromTarget") {
            std::erase_if(session.attached, [&](const auto& entry) { return entry.second == child; });
            return;
        }
        const std::string target = string_member(member_or_null(*params, "targetInfo"), "targetId");
        if (!target.empty() && !child.empty()) session.attached[target] = child;
    } else if (event == "Page.javascriptDialogClosed") {
        session.pending_dialog.reset();
    } else if (event == "Page.javascriptDialogOpening") {
        auto p = message.find("params");
        session.pending_dialog = p != message.end() ? *p : Json::object();
    }
}

}  // namespace

std::string dialog_error_text(const Json& dialog) {
    std::string type = "alert", message;
    if (dialog.is_object()) {
        if (auto t = dialog.find("type"); t != dialog.end() && t->is_string()) type = t->get<std::string>();
        if (auto m = dialog.find("message"); m != dialog.end() && m->is_string()) message = m->get<std::string>();
    }
    return "JS dialog blocking page (type=" + type + ", message=" + debug_quoted(message) +
           "): handle with `tovak web dialog accept` or `tovak web dialog dismiss`";
}

namespace {

// Sent without waiting: the browser handles a session's commands in order, so
// the events are on before the next command reaches the page, and its reply is
// read along with that command's. Page events only feed the dialog tracking;
// the session works without them.
void enable_page_events(CdpSession& session) {
    try {
        session.enable_pending = cdp_send(session, "Page.enable", Json::object());
        session.in_flight.erase(*session.enable_pending);
    } catch (const Error&) {
    }
}

// A reply met while another was awaited: the Page.enable sent with the
// connection, or a command sent and not yet awaited, which keeps it.
void keep_reply(CdpSession& session, Json message) {
    const std::optional<uint64_t> id = reply_id(message);
    if (!id) return;
    if (id == session.enable_pending) {
        session.enable_pending.reset();
        session.page_enabled = !message.contains("error");
    } else if (auto waiting = session.in_flight.find(*id); waiting != session.in_flight.end()) {
        waiting->second = std::move(message);
    }
}

}  // namespace

CdpSession cdp_open(std::unique_ptr<ws::Connection> connection) {
    CdpSession session(std::move(connection));
    enable_page_events(session);
    return session;
}

CdpUrl split_cdp_url(const std::string& url) {
    if (url.rfind("ws://", 0) != 0) throw Error("Unsupported CDP WebSocket URL: " + url);
    const std::string rest = url.substr(5);
    const size_t slash = rest.find('/');
    return CdpUrl{rest.substr(0, slash), slash == std::string::npos ? "/" : rest.substr(slash)};
}

CdpSession cdp_connect_bare(const std::string& url) {
    const auto [address_text, target] = split_cdp_url(url);
    ws::SocketAddress address;
    try {
        address = ws::parse_socket_address(address_text);
    } catch (const Error& e) {
        throw Error::wrap(e, "Invalid CDP socket address '" + address_text + "'");
    }
    std::unique_ptr<ws::Client> client;
    try {
        client = ws::Client::connect(address, kConnectLimit);
    } catch (const Error& e) {
        throw Error::wrap(e, "CDP TCP connect failed for " + url);
    }
    client->set_limits(kReceiveLimit, kSendLimit);
    try {
        client->handshake(address_text, target);
    } catch (const Error& e) {
        throw Error::wrap(e, "CDP WebSocket handshake failed for " + url);
    }
    return CdpSession(std::move(client));
}

CdpSession cdp_connect(const std::string& url) {
    CdpSession bare = cdp_connect_bare(url);
    return cdp_open(bare.release());
}

uint64_t cdp_send(CdpSession& session, const std::string& method, Json params, const std::string& child) {
    const uint64_t id = session.next_id++;
    Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!child.empty()) command["sessionId"] = child;
    try {
        session.connection().send_text(command.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const ws::ConnectionLost& e) {
        throw ws::ConnectionLost(Error::wrap(e, "Failed to send CDP command"));
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to send CDP command");
    }
    session.in_flight[id] = std::nullopt;
    return id;
}

Json cdp_call(CdpSession& session, const std::string& method, Json params, Timeout timeout,
              const std::string& child) {
    if (blocked_by_dialog(method) && session.pending_dialog) {
        throw Error(dialog_error_text(*session.pending_dialog));
    }
    const uint64_t id = cdp_send(session, method, std::move(params), child);
    return cdp_await(session, id, method, timeout);
}

namespace {

// The reply's result, or the CDP error it carries.
Json reply_result(const Json& message, const std::string& method) {
    if (auto err = message.find("error"); err != message.end()) throw_cdp_reply_error(*err, method);
    auto result = message.find("result");
    return result != message.end() ? *result : Json::object();
}

}  // namespace

Json cdp_await(CdpSession& session, uint64_t id, const std::string& method, Timeout timeout) {
    // Awaited once: whatever comes of it, a later reply to it is not kept.
    struct Claim {
        CdpSession& session;
        uint64_t id;
        ~Claim() { session.in_flight.erase(id); }
    } claim{session, id};
    if (auto early = session.in_flight.find(id); early != session.in_flight.end() && early->second) {
        return reply_result(*early->second, method);
    }
    ws::Connection& conn = session.connection();
    // Rounded up to whole milliseconds.
    conn.set_read_timeout(std::chrono::ceil<milliseconds>(timeout));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw CdpTimeout("Timed out waiting for CDP response to " + method);
        }
        ws::Message msg;
        try {
            msg = conn.read();
        } catch (const ws::ConnectionLost& e) {
            throw ws::ConnectionLost("CDP WebSocket read error in " + method + ": " + e.message());
        } catch (const Error& e) {
            // A read that outlived its limit: the reply did not come in time.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw CdpTimeout("CDP WebSocket read error in " + method + ": " + e.message());
            }
            throw Error("CDP WebSocket read error in " + method + ": " + e.message());
        }
        switch (msg.kind) {
            case ws::Kind::ping:
                try {
                    conn.send_pong(msg.data);
                } catch (const Error&) {
                }
                continue;
            case ws::Kind::pong:
            case ws::Kind::binary: continue;
            case ws::Kind::close: throw ws::ConnectionLost("CDP WebSocket closed before responding to " + method);
            case ws::Kind::text: break;
        }
        Json message;
        try {
            message = parse_json(msg.data);
        } catch (const Error& e) {
            if (is_reply_text(msg.data, id)) throw Error::wrap(e, "Unreadable CDP response to " + method);
            continue;
        }
        if (!message.is_object()) continue;

        if (auto ev = message.find("method"); ev != message.end() && ev->is_string()) {
            const std::string& name = ev->get_ref<const std::string&>();
            track_event(session, name, message);
            if (name == "Page.javascriptDialogOpening") {
                // The awaited input event was delivered: it opened the dialog.
                if (is_input_event(method)) return Json::object();
                if (blocked_by_dialog(method)) throw Error(dialog_error_text(*session.pending_dialog));
            }
            continue;
        }
        if (reply_id(message) != id) {
            keep_reply(session, std::move(message));
            continue;
        }
        return reply_result(message, method);
    }
}

bool cdp_wait_event(CdpSession& session, milliseconds limit, const std::vector<std::string>& names) {
    ws::Connection& conn = session.connection();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        conn.set_read_timeout(left);
        ws::Message msg;
        try {
            msg = conn.read();
        } catch (const ws::ConnectionLost& e) {
            throw ws::ConnectionLost("CDP WebSocket read error while waiting for page events: " + e.message());
        } catch (const Error&) {
            return false;  // the limit passed; the read stays pending
        }
        if (msg.kind == ws::Kind::ping) {
            try {
                conn.send_pong(msg.data);
            } catch (const Error&) {
            }
            continue;
        }
        if (msg.kind == ws::Kind::close) throw ws::ConnectionLost("CDP WebSocket closed while waiting for page events");
        if (msg.kind != ws::Kind::text) continue;
        const std::optional<Json> parsed = try_parse_json(msg.data);
        if (!parsed || !parsed->is_object()) continue;
        const Json& message = *parsed;
        auto ev = message.find("method");
        if (ev == message.end() || !ev->is_string()) {
            keep_reply(session, message);
            continue;
        }
        const std::string& name = ev->get_ref<const std::string&>();
        track_event(session, name, message);
        for (const auto& wanted : names) {
            if (name == wanted) return true;
        }
    }
}

void throw_if_script_threw(const Json& result) {
    if (!result.is_object() || !result.contains("exceptionDetails")) return;
    const Json& details = result["exceptionDetails"];
    std::string description = "JS evaluation exception";
    const Json::json_pointer pointer("/exception/description");
    if (details.is_object() && details.contains(pointer)) {
        const Json& d = details.at(pointer);
        if (d.is_string()) description = d.get<std::string>();
    } else if (details.is_object()) {
        auto text = details.find("text");
        if (text != details.end() && text->is_string()) description = text->get<std::string>();
    }
    throw Error("Browser JS error: " + description);
}

Json cdp_evaluate(CdpSession& session, const std::string& expression, bool await_promise) {
    Json params{{"expression", expression},
                {"returnByValue", true},
                {"awaitPromise", await_promise},
                {"userGesture", true}};
    const Json result = cdp_call(session, "Runtime.evaluate", std::move(params), kEvaluateTimeout);
    throw_if_script_threw(result);
    const Json::json_pointer value("/result/value");
    if (result.is_object() && result.contains(value)) return result.at(value);
    return nullptr;
}

namespace {

// A page the keeper reports blocked by a dialog is not asked for its events:
// it would not answer. The keeper must follow the page before a dialog opens;
// without one the commands still work, only dialogs cannot outlive the
// command that saw them.
void start_page_session(CdpSession& session, KeeperFollow& follow) {
    if (const std::optional<KeptPage> page = follow.result(); page && page->dialog) {
        session.pending_dialog = page->dialog;
        return;
    }
    enable_page_events(session);
}

}  // namespace

CdpSession open_page_session(uint16_t port, const CdpTab& tab) {
    if (!tab.webSocketDebuggerUrl) throw Error("Tab '" + tab.title + "' has no webSocketDebuggerUrl");
    // The keeper is asked while the connection to the page is being made.
    KeeperFollow follow(port, tab.id);
    CdpSession session = cdp_connect_bare(*tab.webSocketDebuggerUrl);
    start_page_session(session, follow);
    return session;
}

namespace {

constexpr Timeout kDescribeTimeout = std::chrono::seconds(1);

// Chromium names its targets with 32 hexadecimal digits.
bool looks_like_target_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A tab a command names by its id.
struct KnownTarget {
    std::string id;
    // A --tab id may name any target and is checked; the saved target was
    // recorded from the page tabs and is one.
    bool check = true;
};

// A --tab text that reads as an id, else (without --tab) the saved target. A
// --tab text of words needs the listing.
std::optional<KnownTarget> known_target(const std::optional<std::string>& query,
                                        const std::optional<std::string>& saved) {
    if (query) {
        std::string trimmed(trim_unicode(*query));
        if (looks_like_target_id(trimmed)) return KnownTarget{std::move(trimmed), true};
        return std::nullopt;
    }
    if (saved && looks_like_target_id(*saved)) return KnownTarget{*saved, false};
    return std::nullopt;
}

// A session on the page at its own address, without listing the tabs. None
// when the target is gone (the upgrade is refused) or is no page tab: the
// caller then lists the tabs and reports what is wrong. A checked target is
// described by the browser on the same connection; the saved one is known
// only by its id.
std::optional<std::pair<CdpSession, CdpTab>> connect_known_page(uint16_t port, const KnownTarget& known) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + known.id;
    // The keeper is asked while the connection is made when the target is the
    // saved page; an id from --tab is first checked to name a page.
    std::optional<KeeperFollow> follow;
    if (!known.check) follow.emplace(port, known.id);
    try {
        CdpSession session = cdp_connect_bare(url);
        CdpTab tab{known.id, "", "", "page", url};
        if (known.check) {
            const Json info = cdp_call(session, "Target.getTargetInfo", Json::object(), kDescribeTimeout);
            const Json target = info.is_object() ? info.value("targetInfo", Json(nullptr)) : Json(nullptr);
            tab.title = string_member(target, "title");
            tab.url = string_member(target, "url");
            tab.type = string_member(target, "type");
            if (string_member(target, "targetId") != known.id || tab.type != "page" || is_dialog_relay(tab)) {
                return std::nullopt;
            }
        }
        if (!follow) follow.emplace(port, known.id);
        start_page_session(session, *follow);
        return std::make_pair(std::move(session), std::move(tab));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::pair<CdpSession, CdpTab> connect_page(uint16_t port, const std::optional<std::string>& query,
                                           const std::optional<std::string>& saved) {
    if (const auto known = known_target(query, saved)) {
        if (auto page = connect_known_page(port, *known)) return std::move(*page);
    }
    const std::vector<CdpTab> tabs = list_page_tabs(port);
    CdpTab tab = pick_page_tab(tabs, query, saved);
    CdpSession session = open_page_session(port, tab);
    return {std::move(session), std::move(tab)};
}

std::vector<PageTarget> list_page_targets(uint16_t port) {
    const std::string url = string_member(fetch_cdp_version(port), "webSocketDebuggerUrl");
    if (url.empty()) throw Error("CDP /json/version did not provide webSocketDebuggerUrl");
    CdpSession browser = cdp_connect_bare(url);
    const Json infos = member_or_null(cdp_call(browser, "Target.getTargets", Json::object(), kPageCallTimeout),
                                      "targetInfos");
    if (!infos.is_array()) throw Error("CDP Target.getTargets did not list the targets");
    std::vector<PageTarget> pages;
    for (const Json& info : infos) {
        PageTarget page{string_member(info, "targetId"), string_member(info, "url"), std::nullopt};
        CdpTab as_listed;
        as_listed.url = page.url;
        if (string_member(info, "type") != "page" || page.id.empty() || is_dialog_relay(as_listed)) continue;
        if (const std::string opener = string_member(info, "openerId"); !opener.empty()) page.opener_id = opener;
        pages.push_back(std::move(page));
    }
    return pages;
}

Json eval_js(session::LoadedSession& session, const std::string& expression, std::optional<uint16_t> port_option,
             const std::optional<std::string>& query) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, query, session.data.web_target_id);
    Json value = cdp_evaluate(cdp, expression, true);
    return Json{{"backend", "cdp"}, {"port", port}, {"target_id", tab.id}, {"value", std::move(value)}};
}

}  // namespace tovak::web
