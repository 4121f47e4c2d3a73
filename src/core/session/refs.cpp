// Refs bound by listing commands, the active window, and target points.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/session/session.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::session {

namespace {

Json bind_table(const std::vector<Json>& elements) {
    Json table = Json::object();
    for (const auto& e : elements) {
        if (!e.is_object() || e.empty()) continue;
        auto ref = e.find("ref");
        if (ref == e.end() || !ref->is_string()) continue;
        table[ref->get<std::string>()] = e;
    }
    return table;
}

// An integer member as a signed 64-bit value, when it is one.
std::optional<int64_t> as_i64(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

// Cut to 32 bits the way a two's-complement narrowing does.
int32_t cut32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool is_ref_shorthand(std::string_view t) {
    if (t.size() < 2) return false;
    const char c = t[0];
    if (c != 'e' && c != 'E' && c != 't' && c != 'T' && c != 'w' && c != 'W') return false;
    for (size_t i = 1; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// A decimal float literal: sign, digits with an optional fraction (at least one
// digit in all), an optional exponent; or inf, infinity, nan in any case.
bool is_float_literal(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string_view body = s.substr(i);
    if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity") || iequals_ascii(body, "nan")) return true;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

void store_ui_refs(LoadedSession& session, uint64_t window, const std::vector<Json>& elements,
                   const std::string& window_title) {
    session.data.ui_refs = bind_table(elements);
    session.data.unread &= ~kUiRefs;
    session.bound |= kBoundUiRefs;
    if (window != 0) {
        session.data.active_hwnd = window;
        session.data.active_window_title = window_title;
        session.bound |= kBoundActiveWindow;
    }
    touch_and_save(session);
}

void store_ocr_refs(LoadedSession& session, std::optional<uint64_t> window, const std::vector<Json>& lines,
                    const std::string& window_title) {
    session.data.ocr_refs = bind_table(lines);
    session.data.unread &= ~kOcrRefs;
    session.bound |= kBoundOcrRefs;
    if (window && *window != 0) {
        session.data.active_hwnd = *window;
        session.data.active_window_title = window_title;
        session.bound |= kBoundActiveWindow;
    }
    touch_and_save(session);
}

void store_web_refs(LoadedSession& session, uint16_t cdp_port, const std::string& target_id,
                    const std::vector<Json>& elements) {
    session.data.web_refs = bind_table(elements);
    session.data.unread &= ~kWebRefs;
    session.bound |= kBoundWebRefs;
    session.data.web_cdp_port = cdp_port;
    if (!target_id.empty()) session.data.web_target_id = target_id;
    touch_and_save(session);
}

void set_mobile_refs(LoadedSession& session, Json refs) {
    session.data.mobile_refs = std::move(refs);
    session.data.unread &= ~kMobileRefs;
    session.bound |= kBoundMobileRefs;
}

void set_active_window(LoadedSession& session, uint64_t window, const std::string& title) {
    session.data.active_hwnd = window == 0 ? std::nullopt : std::optional<uint64_t>(window);
    session.data.active_window_title = title;
    session.bound |= kBoundActiveWindow;
}

namespace {

// The stored element of a ref and the table it was found in.
std::pair<Json, Part> find_ref(const LoadedSession& session, const std::string& name) {
    const std::string_view trimmed = trim_unicode(name);
    const std::string key = (!trimmed.empty() && trimmed[0] == '@') ? std::string(trimmed) : "@" + std::string(trimmed);
    for (const Part part : {kUiRefs, kOcrRefs, kWebRefs}) {
        const Json& table = ref_table(session, part);
        if (!table.is_object()) continue;
        auto it = table.find(key);
        if (it != table.end()) return {*it, part};
    }
    throw Error("Reference '" + name +
                "' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) first.");
}

}  // namespace

Json lookup_ref(const LoadedSession& session, const std::string& name) { return find_ref(session, name).first; }

int32_t parse_coordinate(std::string_view text) {
    if (text.empty()) throw Error("cannot parse float from empty string");
    if (!is_float_literal(text)) throw Error("invalid float literal");
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);  // truncates toward zero
}

namespace {

// The point of a stored element: the centre of its on-screen rectangle (web
// elements), else of its "rect", else of the element itself; stored centres win.
void element_point(const Json& value, ResolvedPoint& p) {
    const Json* rect = &value;
    if (value.is_object()) {
        auto sr = value.find("screen_rect");
        const bool on_screen = sr != value.end() && sr->is_object() && as_i64(*sr, "width").value_or(0) > 0;
        if (on_screen) {
            rect = &*sr;
        } else if (auto r = value.find("rect"); r != value.end()) {
            rect = &*r;
        }
    }
    if (!rect->is_object()) return;  // (0, 0)
    const int32_t x = cut32(as_i64(*rect, "x").value_or(0));
    const int32_t y = cut32(as_i64(*rect, "y").value_or(0));
    const int32_t w = cut32(as_i64(*rect, "width").value_or(0));
    const int32_t h = cut32(as_i64(*rect, "height").value_or(0));
    const auto cx = as_i64(*rect, "center_x");
    const auto cy = as_i64(*rect, "center_y");
    p.x = cx ? cut32(*cx) : cut32(int64_t{x} + w / 2);
    p.y = cy ? cut32(*cy) : cut32(int64_t{y} + h / 2);
}

Error expected_y(const std::string& target) {
    return Error("Expected Y coordinate alongside X='" + target + "', or use '@eN' / 'x,y'");
}

}  // namespace

ResolvedPoint resolve_point(const LoadedSession& session, const std::string& target, std::optional<int32_t> y) {
    const std::string t(trim_unicode(target));
    ResolvedPoint p;
    if ((!y && is_ref_shorthand(t)) || (!t.empty() && t[0] == '@')) {
        auto [value, part] = find_ref(session, t);
        p.ref = std::move(value);
        p.web = part == kWebRefs;
        element_point(*p.ref, p);
        return p;
    }
    if (y) {
        p.x = with_context("Invalid X coordinate '" + target + "'", [&] { return parse_coordinate(t); });
        p.y = *y;
        return p;
    }
    if (t.find(',') == std::string::npos) throw expected_y(target);
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t comma = t.find(',', start);
        pieces.emplace_back(trim_unicode(std::string_view(t).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 2) throw expected_y(target);
    p.x = with_context("Invalid X coordinate '" + pieces[0] + "'", [&] { return parse_coordinate(pieces[0]); });
    p.y = with_context("Invalid Y coordinate '" + pieces[1] + "'", [&] { return parse_coordinate(pieces[1]); });
    return p;
}

}  // namespace tovak::session
