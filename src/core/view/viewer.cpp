#include "core/view/viewer.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tovak::view {

uint8_t clamp_fps(uint64_t fps) { return static_cast<uint8_t>(std::clamp<uint64_t>(fps, 2, 30)); }

uint8_t clamp_quality(uint64_t quality) { return static_cast<uint8_t>(std::clamp<uint64_t>(quality, 15, 95)); }

uint8_t scale_percent_from(float scale) {
    float s = std::isnan(scale) ? 0.25f : std::clamp(scale, 0.25f, 1.0f);
    return static_cast<uint8_t>(std::lround(static_cast<double>(s) * 100.0));
}

std::string generate_access_token() {
    // The token is the only thing guarding the desktop: it comes from the
    // system's random source, never from the clock or the process id.
    static const char* digits = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    while (out.size() < 24) {
        uint32_t v = rd();
        for (int i = 0; i < 8 && out.size() < 24; ++i, v >>= 4) out += digits[v & 0xf];
    }
    return out;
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
    if (token && !token->empty()) return token;
    return generate_access_token();
}

}  // namespace tovak::view
