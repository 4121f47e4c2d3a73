// The DevTools command session: one WebSocket per tab, commands and replies,
// dialog tracking, script evaluation and `web eval`.
#include <cstdio>

#include "core/web/cdp.h"
#include "support/debug_text.h"
#include "support/error.h"
#include "support/json_strict.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{800};
constexpr milliseconds kReceiveLimit{12000};
constexpr milliseconds kSendLimit{5000};
constexpr Timeout kPageEnableTimeout = milliseconds(400);

// Input events: the page takes them before the dialog they cause opens, and
// their reply only comes once that dialog is closed.
bool is_input_event(const std::string& method) { return method.starts_with("Input."); }

// Calls the page's renderer must answer, which it cannot while a dialog blocks
// it: sent anyway they would only end in the read time-out.
bool blocked_by_dialog(const std::string& method) {
    return method.starts_with("Runtime.") || method.starts_with("DOM.") || is_input_event(method) ||
           method == "Page.captureScreenshot";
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

// Keeps the pending dialog up to date from a dialog event.
void track_dialog(CdpSession& session, const std::string& event, const Json& message) {
    if (event == "Page.javascriptDialogClosed") {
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

CdpSession cdp_open(std::unique_ptr<ws::Connection> connection) {
    CdpSession session(std::move(connection));
    try {
        cdp_call(session, "Page.enable", Json::object(), kPageEnableTimeout);
        session.page_enabled = true;
    } catch (const Error&) {
        // Page events only feed the dialog tracking; the session works without them.
    }
    return session;
}

CdpSession cdp_connect_bare(const std::string& url) {
    if (url.rfind("ws://", 0) != 0) throw Error("Unsupported CDP WebSocket URL: " + url);
    const std::string rest = url.substr(5);
    const size_t slash = rest.find('/');
    const std::string address_text = rest.substr(0, slash);
    const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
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

Json cdp_call(CdpSession& session, const std::string& method, Json params, Timeout timeout) {
    if (blocked_by_dialog(method) && session.pending_dialog) {
        throw Error(dialog_error_text(*session.pending_dialog));
    }
    ws::Connection& conn = session.connection();
    // Rounded up to whole milliseconds.
    const auto limit = std::chrono::ceil<milliseconds>(timeout);
    conn.set_read_timeout(limit);

    const uint64_t id = session.next_id++;
    const Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    try {
        conn.send_text(command.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to send CDP command");
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw Error("Timed out waiting for CDP response to " + method);
        }
        ws::Message msg;
        try {
            msg = conn.read();
        } catch (const Error& e) {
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
            case ws::Kind::close: throw Error("CDP WebSocket closed before responding to " + method);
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
            track_dialog(session, name, message);
            if (name == "Page.javascriptDialogOpening") {
                // The awaited input event was delivered: it opened the dialog.
                if (is_input_event(method)) return Json::object();
                if (blocked_by_dialog(method)) throw Error(dialog_error_text(*session.pending_dialog));
            }
            continue;
        }
        if (reply_id(message) != id) continue;
        if (auto err = message.find("error"); err != message.end()) throw_cdp_reply_error(*err, method);
        auto result = message.find("result");
        return result != message.end() ? *result : Json::object();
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
        } catch (const Error&) {
            return false;  // the limit passed (the read stays pending) or the connection failed
        }
        if (msg.kind == ws::Kind::ping) {
            try {
                conn.send_pong(msg.data);
            } catch (const Error&) {
            }
            continue;
        }
        if (msg.kind == ws::Kind::close) return false;
        if (msg.kind != ws::Kind::text) continue;
        const std::optional<Json> parsed = try_parse_json(msg.data);
        if (!parsed || !parsed->is_object()) continue;
        const Json& message = *parsed;
        auto ev = message.find("method");
        if (ev == message.end() || !ev->is_string()) continue;
        const std::string& name = ev->get_ref<const std::string&>();
        track_dialog(session, name, message);
        for (const auto& wanted : names) {
            if (name == wanted) return true;
        }
    }
}

Json cdp_evaluate(CdpSession& session, const std::string& expression, bool await_promise) {
    Json params{{"expression", expression},
                {"returnByValue", true},
                {"awaitPromise", await_promise},
                {"userGesture", true}};
    const Json result = cdp_call(session, "Runtime.evaluate", std::move(params), kEvaluateTimeout);
    if (result.is_object() && result.contains("exceptionDetails")) {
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
    const Json::json_pointer value("/result/value");
    if (result.is_object() && result.contains(value)) return result.at(value);
    return nullptr;
}

CdpSession open_page_session(uint16_t port, const PageTargets& targets, const CdpTab& tab) {
    if (!tab.webSocketDebuggerUrl) throw Error("Tab '" + tab.title + "' has no webSocketDebuggerUrl");
    // The relay must follow the page before a dialog opens; without it the
    // commands still work, only dialogs cannot outlive the command that saw them.
    std::optional<std::string> relay;
    if (targets.relay && targets.relay->webSocketDebuggerUrl) {
        relay = targets.relay->webSocketDebuggerUrl;
    } else {
        try {
            relay = install_dialog_relay(port);
        } catch (const Error&) {
        }
    }
    CdpSession session = cdp_connect(*tab.webSocketDebuggerUrl);
    if (!session.page_enabled && !session.pending_dialog && relay) {
        try {
            session.pending_dialog = relay_pending_dialog(*relay, tab.id);
        } catch (const Error&) {
        }
    }
    return session;
}

std::pair<CdpSession, CdpTab> connect_page(uint16_t port, const std::optional<std::string>& query,
                                           const std::optional<std::string>& saved) {
    const PageTargets targets = list_page_targets(port);
    CdpTab tab = pick_page_tab(targets.tabs, query, saved);
    CdpSession session = open_page_session(port, targets, tab);
    return {std::move(session), std::move(tab)};
}

Json eval_js(session::LoadedSession& session, const std::string& expression, std::optional<uint16_t> port_option,
             const std::optional<std::string>& query) {
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    auto [cdp, tab] = connect_page(port, query, session.data.web_target_id);
    Json value = cdp_evaluate(cdp, expression, true);
    return Json{{"backend", "cdp"}, {"port", port}, {"target_id", tab.id}, {"value", std::move(value)}};
}

}  // namespace tovak::web
