#include "core/view/viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "support/error.h"
#include "support/json_strict.h"
#include "support/random_text.h"
#include "support/unicode.h"

namespace tovak::view {

namespace {

// Deeper than any message the viewer page sends.
constexpr size_t kMaxMessageDepth = 16;


bool is_ipv4_literal(std::string_view host) {
    int parts = 0;
    while (true) {
        size_t n = 0;
        while (n < host.size() && host[n] >= '0' && host[n] <= '9') ++n;
        if (n == 0 || n > 3) return false;
        ++parts;
        if (n == host.size()) return parts == 4;
        if (host[n] != '.') return false;
        host.remove_prefix(n + 1);
    }
}

// "host:port" split; the port is empty when absent. IPv6 hosts keep their brackets.
std::pair<std::string, std::string> split_host_port(std::string_view text) {
    std::string lower = ascii_lower(text);
    if (!lower.empty() && lower[0] == '[') {
        size_t close = lower.find(']');
        if (close == std::string::npos) return {lower, ""};
        std::string port = close + 1 < lower.size() && lower[close + 1] == ':' ? lower.substr(close + 2) : "";
        return {lower.substr(0, close + 1), port};
    }
    size_t colon = lower.rfind(':');
    if (colon == std::string::npos) return {lower, ""};
    return {lower.substr(0, colon), lower.substr(colon + 1)};
}

}  // namespace

uint64_t FrameWaiters::add(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    waiters_.emplace(next_, std::move(wake));
    return next_++;
}

void FrameWaiters::remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    waiters_.erase(id);
}

void FrameWaiters::notify() {
    std::lock_guard lock(mutex_);
    for (auto& [id, wake] : waiters_) wake();
}

void publish_frame(ViewerSharedState& state, std::vector<uint8_t> message, uint64_t key, uint32_t width,
                   uint32_t height, bool first, int32_t left, int32_t top) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(message));
    {
        std::lock_guard lock(state.frame_mutex);
        FrameSlot& slot = state.frame_slot;
        slot.seq = first ? 1 : slot.seq + 1;
        slot.hash = key;
        slot.width = width;
        slot.height = height;
        slot.left = left;
        slot.top = top;
        slot.frame.swap(bytes);
    }
    state.waiters.notify();
}

void request_stop(ViewerSharedState& state) {
    state.stopping.store(true);
    state.waiters.notify();
}

uint8_t clamp_fps(uint64_t fps) { return static_cast<uint8_t>(std::clamp<uint64_t>(fps, 2, 30)); }

uint8_t clamp_quality(uint64_t quality) { return static_cast<uint8_t>(std::clamp<uint64_t>(quality, 15, 95)); }

uint8_t scale_percent_from(float scale) {
    float s = std::isnan(scale) ? 0.25f : std::clamp(scale, 0.25f, 1.0f);
    return static_cast<uint8_t>(std::lround(static_cast<double>(s) * 100.0));
}

std::string generate_access_token() {
    // The token is the only thing guarding the desktop: it comes from the
    // system's random source, never from the clock or the process id.
    return random_hex(24);
}

bool token_is_url_safe(std::string_view token) {
    for (unsigned char c : token)
        if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    return true;
}

void check_token(const std::optional<std::string>& token) {
    if (token && !token_is_url_safe(*token))
        throw Error("Invalid --token: use only ASCII letters, digits and '-', '.', '_', '~'");
}

bool tokens_equal(std::string_view a, std::string_view b) {
    // Walk the expected length every time; fold the length difference in.
    size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    volatile unsigned result = diff;
    return result == 0;
}

std::optional<std::string> query_token_param(std::string_view target) {
    size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (true) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == "token") return std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

bool upgrade_allowed(const std::optional<std::string>& origin, const std::optional<std::string>& host,
                     bool has_token, const std::string& bind) {
    if (!has_token) {
        if (!host) return false;
        auto [name, port] = split_host_port(*host);
        bool known = name == "localhost" || is_ipv4_literal(name) || (name.size() > 2 && name.front() == '[') ||
                     name == ascii_lower(bind);
        if (!known) return false;
    }
    if (!origin) return true;
    std::string_view rest = *origin;
    std::string default_port;
    if (rest.rfind("http://", 0) == 0) {
        rest.remove_prefix(7);
        default_port = "80";
    } else if (rest.rfind("https://", 0) == 0) {
        rest.remove_prefix(8);
        default_port = "443";
    } else {
        return false;  // "null" and every other scheme
    }
    if (!host) return false;
    auto [origin_name, origin_port] = split_host_port(rest);
    auto [host_name, host_port] = split_host_port(*host);
    if (origin_port.empty()) origin_port = default_port;
    if (host_port.empty()) host_port = default_port;
    return origin_name == host_name && origin_port == host_port;
}

Json parse_client_message(std::string_view text) {
    std::optional<Json> message = try_parse_json(text, kMaxMessageDepth);
    return message ? std::move(*message) : Json(Json::value_t::discarded);
}

std::optional<int64_t> integer_field(const Json& msg, const char* name) {
    auto it = msg.find(name);
    if (it == msg.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<std::string> string_field(const Json& msg, const char* name) {
    auto it = msg.find(name);
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string viewer_address(const std::string& bind, uint16_t port, const std::optional<std::string>& token) {
    std::string host = bind == "0.0.0.0" ? "127.0.0.1" : bind;
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    if (token) url += "?token=" + *token;
    return url;
}

Json startup_document(const std::string& bind, uint16_t port, const ViewerSharedState& state,
                      const std::optional<std::string>& token) {
    return Json{{"ok", true},
                {"listening", bind + ":" + std::to_string(port)},
                {"url", viewer_address(bind, port, token)},
                {"token", token ? Json(*token) : Json(nullptr)},
                {"fps", state.settings.fps.load()},
                {"quality", state.settings.quality.load()},
                {"scale", state.settings.scale_percent.load() / 100.0}};
}

Json health_document(ViewerSharedState& state, int64_t active_displays) {
    uint32_t width, height;
    uint64_t seq;
    {
        std::lock_guard lock(state.frame_mutex);
        width = state.frame_slot.width;
        height = state.frame_slot.height;
        seq = state.frame_slot.seq;
    }
    return Json{{"ok", true},
                {"active_displays", active_displays},
                {"clients", state.client_count.load()},
                {"fps", state.settings.fps.load()},
                {"quality", state.settings.quality.load()},
                {"scale", state.settings.scale_percent.load() / 100.0},
                {"width", width},
                {"height", height},
                {"seq", seq}};
}

std::optional<std::string> effective_token(const std::optional<std::string>& token, bool no_auth) {
    if (no_auth) return std::nullopt;
    if (token && !token->empty()) {
        check_token(token);
        return token;
    }
    return generate_access_token();
}

}  // namespace tovak::view
