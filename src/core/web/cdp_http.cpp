// The DevTools HTTP endpoint: port choice, tab records, listing, opening,
// closing and choosing tabs.
#include <cstdio>
#include <thread>

#include "backend/user_env.h"
#include "core/web/cdp.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/loopback_http.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

constexpr std::chrono::milliseconds kProbeLimit{250};
// A tab asked to close leaves the list a moment later; longer on a busy machine.
constexpr std::chrono::milliseconds kCloseLimit{5000};
constexpr std::chrono::milliseconds kClosePoll{50};

std::string text_field(const Json& v) {
    if (!v.is_string()) throw_json_type_error(v, "a string");
    return v.get<std::string>();
}

std::optional<std::string> optional_text_field(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return text_field(v);
}

// Called once a request failed: a port nobody listens on gets its own message
// (a probe first would cost every command a connection).
void ensure_listening(uint16_t port) {
    if (!probe_cdp_port(port)) {
        throw Error("CDP port " + std::to_string(port) + " is not listening on 127.0.0.1");
    }
}

}  // namespace

CdpTab cdp_tab_from_json(const Json& value) {
    CdpTab tab;
    if (value.is_array()) {
        if (value.empty()) throw Error("invalid length 0, expected struct CdpTab with 5 elements");
        if (value.size() > 5) {
            throw Error("invalid length " + std::to_string(value.size()) + ", expected struct CdpTab with 5 elements");
        }
        tab.id = text_field(value[0]);
        if (value.size() > 1) tab.title = text_field(value[1]);
        if (value.size() > 2) tab.url = text_field(value[2]);
        if (value.size() > 3) tab.type = text_field(value[3]);
        if (value.size() > 4) tab.webSocketDebuggerUrl = optional_text_field(value[4]);
        return tab;
    }
    if (!value.is_object()) throw_json_type_error(value, "struct CdpTab");
    auto id = value.find("id");
    if (id == value.end()) throw Error("missing field `id`");
    tab.id = text_field(*id);
    if (auto it = value.find("title"); it != value.end()) tab.title = text_field(*it);
    if (auto it = value.find("url"); it != value.end()) tab.url = text_field(*it);
    if (auto it = value.find("type"); it != value.end()) tab.type = text_field(*it);
    if (auto it = value.find("webSocketDebuggerUrl"); it != value.end()) {
        tab.webSocketDebuggerUrl = optional_text_field(*it);
    }
    return tab;
}

Json cdp_tab_to_json(const CdpTab& tab) {
    return Json{{"id", tab.id},
                {"title", tab.title},
                {"url", tab.url},
                {"type", tab.type},
                {"webSocketDebuggerUrl", tab.webSocketDebuggerUrl ? Json(*tab.webSocketDebuggerUrl) : Json(nullptr)}};
}

Json cdp_tabs_to_json(const std::vector<CdpTab>& tabs) {
    Json out = Json::array();
    for (const auto& t : tabs) out.push_back(cdp_tab_to_json(t));
    return out;
}

std::optional<uint16_t> parse_port_env(const std::string& value) {
    std::string_view t = trim_unicode(value);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 5) return std::nullopt;
    unsigned long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return static_cast<uint16_t>(n);
}

uint16_t resolve_cdp_port(std::optional<uint16_t> explicit_port, std::optional<uint16_t> saved_port) {
    if (explicit_port) return *explicit_port;
    if (auto env = win32::env_var("TOVAK_CDP_PORT")) {
        if (auto p = parse_port_env(*env)) return *p;
    }
    if (saved_port) return *saved_port;
    return kDefaultCdpPort;
}

bool probe_cdp_port(uint16_t port) { return http::probe_loopback(port, kProbeLimit); }

std::pair<bool, uint16_t> check_cdp_port(std::optional<uint16_t> explicit_port, std::optional<uint16_t> saved_port) {
    if (explicit_port) return {true, *explicit_port};
    const uint16_t port = resolve_cdp_port(std::nullopt, saved_port);
    return {probe_cdp_port(port), port};
}

Json fetch_cdp_version(uint16_t port) {
    std::string body;
    try {
        body = http::loopback_request("GET", port, "/json/version");
    } catch (const Error& e) {
        ensure_listening(port);
        throw Error::wrap(e, "CDP /json/version failed on port " + std::to_string(port));
    }
    return with_context("Unreadable answer of CDP /json/version on port " + std::to_string(port),
                        [&] { return parse_json_strict(body); });
}

bool is_dialog_relay(const CdpTab& tab) { return tab.url.starts_with("about:blank#tovak-dialog-relay"); }

std::vector<CdpTab> page_tabs_from_text(const std::string& body) {
    const Json list = parse_json_strict(body);
    if (!list.is_array()) throw_json_type_error(list, "a sequence");
    std::vector<CdpTab> tabs;
    for (const auto& item : list) {
        CdpTab tab = cdp_tab_from_json(item);
        if (tab.type == "page" && !is_dialog_relay(tab)) tabs.push_back(std::move(tab));
    }
    return tabs;
}

std::vector<CdpTab> list_page_tabs(uint16_t port) {
    std::string body;
    try {
        body = http::loopback_request("GET", port, "/json/list");
    } catch (const Error& e) {
        ensure_listening(port);
        throw Error::wrap(e, "CDP /json/list failed on port " + std::to_string(port));
    }
    return with_context("Unreadable answer of CDP /json/list on port " + std::to_string(port),
                        [&] { return page_tabs_from_text(body); });
}

std::string percent_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

CdpTab open_new_tab(uint16_t port, const std::string& url) {
    const std::string target = "/json/new?" + percent_encode(url);
    std::string body;
    try {
        body = http::loopback_request("PUT", port, target);
    } catch (const Error&) {
        // Older browsers take only GET here.
        try {
            body = http::loopback_request("GET", port, target);
        } catch (const Error& e) {
            ensure_listening(port);
            throw Error::wrap(e, "Failed to open new CDP tab for " + url);
        }
    }
    return with_context("Unreadable answer of CDP /json/new on port " + std::to_string(port),
                        [&] { return cdp_tab_from_json(parse_json_strict(body)); });
}

const CdpTab& pick_page_tab(const std::vector<CdpTab>& tabs, const std::optional<std::string>& query,
                            const std::optional<std::string>& saved) {
    if (tabs.empty()) throw Error("No open browser page tabs found via CDP");
    if (query) {
        const std::string trimmed(trim_unicode(*query));
        for (const auto& t : tabs)
            if (t.id == trimmed) return t;
        const std::string needle = to_lower_unicode(trimmed);
        for (const auto& t : tabs) {
            if (to_lower_unicode(t.title).find(needle) != std::string::npos) return t;
            if (to_lower_unicode(t.url).find(needle) != std::string::npos) return t;
        }
        throw Error("No CDP tab matched '" + *query + "'");
    }
    if (saved) {
        for (const auto& t : tabs)
            if (t.id == *saved) return t;
    }
    for (const auto& t : tabs) {
        if (!t.url.starts_with("devtools://") && !t.url.starts_with("chrome-extension://")) return t;
    }
    return tabs.front();
}

Json close_tab(session::LoadedSession& session, std::optional<uint16_t> port_option,
               const std::optional<std::string>& query) {
    const std::optional<std::string> saved = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(port_option, session.data.web_cdp_port);
    const auto tabs = list_page_tabs(port);
    const CdpTab tab = pick_page_tab(tabs, query, saved);
    http::loopback_request("GET", port, "/json/close/" + percent_encode(tab.id));
    // The browser only starts the close; the tab is closed once it is no
    // longer listed. A browser that went away with its last tab lists nothing.
    const auto listed = [&] {
        try {
            for (const CdpTab& t : list_page_tabs(port))
                if (t.id == tab.id) return true;
        } catch (const Error&) {
            return probe_cdp_port(port);  // still there if the browser is
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kCloseLimit;
    while (listed()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Error("Tab " + tab.id + " was asked to close but is still open after " +
                        std::to_string(kCloseLimit.count() / 1000) + " s");
        }
        std::this_thread::sleep_for(kClosePoll);
    }
    if (saved && *saved == tab.id) {
        session.data.web_target_id.reset();
        try {
            session::touch_and_save(session);
        } catch (const Error&) {
            // The tab is closed; a session that cannot be written only keeps a stale id.
        }
    }
    return Json{{"closed", true}, {"target_id", tab.id}, {"title", tab.title}, {"url", tab.url}};
}

}  // namespace tovak::web
