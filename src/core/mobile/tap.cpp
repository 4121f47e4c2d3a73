// `mobile tap`: a point, an `@mN` ref, or visible text matched in a fresh read
// of the screen; taps by words are remembered per app and screen size.
#include <algorithm>
#include <regex>

#include "core/mobile/links.h"
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::mobile {

constexpr const char* kRefPhoneKey = "serial";

Json phone_ref(Json element, const std::string& serial) {
    element[kRefPhoneKey] = serial;
    return element;
}

std::optional<std::string> ref_phone(const Json& ref) {
    auto it = ref.find(kRefPhoneKey);
    if (it == ref.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {

// A signed 32-bit decimal: optional sign, at least one digit, nothing else.
std::optional<int32_t> parse_signed(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::string lower_text(const Json& element, const char* key) {
    auto it = element.find(key);
    if (it == element.end() || !it->is_string()) return {};
    return to_lower_unicode(it->get<std::string>());
}

void tap_point(const std::string& serial, int32_t x, int32_t y) {
    run_adb_text(serial, {"shell", "input", "tap", std::to_string(x), std::to_string(y)});
}

std::string app_key_of(const std::string& serial) {
    try {
        if (auto pkg = foreground_package(run_adb_text(serial, {"shell", "dumpsys", "activity", "activities"})))
            return "mobile_" + *pkg;
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
    }
    return "mobile_android";
}

// The stored element of an `@mN` ref (any case of the "m"), without the
// serial it was read from, which must be this phone's.
Json stored_ref(const LoadedSession& session, const std::string& target, const std::string& serial) {
    const std::string name = "@m" + target.substr(2);
    const Json& refs = session::ref_table(session, session::kMobileRefs);
    auto it = refs.find(name);
    if (it == refs.end())
        throw Error("Mobile ref '" + name + "' not found in session. Run `tovak mobile ui --json` first.");
    Json element = *it;
    // Another phone's screen has other things at these points.
    if (auto read_from = ref_phone(element); read_from && *read_from != serial)
        throw Error("Reference '" + name + "' was read from phone '" + *read_from + "', not '" + serial +
                    "': run `tovak mobile ui` again; nothing was tapped");
    if (element.is_object()) element.erase(kRefPhoneKey);
    return element;
}

}  // namespace

int32_t int_at(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) {
        uint64_t v = it->get<uint64_t>();
        return v > uint64_t(INT32_MAX) ? 0 : static_cast<int32_t>(v);
    }
    int64_t v = it->get<int64_t>();
    return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

std::optional<std::pair<int32_t, int32_t>> parse_point(std::string_view target) {
    target = trim_unicode(target);
    size_t comma = target.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto x = parse_signed(trim_unicode(target.substr(0, comma)));
    auto y = parse_signed(trim_unicode(target.substr(comma + 1)));
    if (!x || !y) return std::nullopt;
    return std::make_pair(*x, *y);
}

bool is_ref_target(std::string_view t) { return t.size() >= 2 && t[0] == '@' && (t[1] == 'm' || t[1] == 'M'); }

std::optional<std::string> foreground_package(std::string_view dump) {
    static const std::regex re(R"((?:topResumedActivity|mResumedActivity)=ActivityRecord\{[^}]*\s([a-zA-Z0-9_.]+)/)");
    for (const auto& line : split_lines(dump)) {
        std::smatch m;
        if (std::regex_search(line, m, re)) return m[1].str();
    }
    return std::nullopt;
}

std::vector<size_t> matching_elements(const std::vector<Json>& elements, const std::string& query) {
    std::vector<size_t> out;
    for (size_t i = 0; i < elements.size(); ++i)
        if (lower_text(elements[i], "text") == query || lower_text(elements[i], "desc") == query) out.push_back(i);
    if (!out.empty()) return out;
    for (size_t i = 0; i < elements.size(); ++i) {
        for (const char* key : {"text", "desc", "resource_id"}) {
            if (lower_text(elements[i], key).find(query) != std::string::npos) {
                out.push_back(i);
                break;
            }
        }
    }
    return out;
}

std::optional<size_t> match_element(const std::vector<Json>& elements, const std::string& query) {
    const auto matches = matching_elements(elements, query);
    if (matches.empty()) return std::nullopt;
    return matches.front();
}

namespace {

// True when the point lies inside the element's rect.
bool element_contains(const Json& element, int32_t x, int32_t y) {
    auto rect = element.find("rect");
    if (rect == element.end() || !rect->is_object()) return false;
    const int64_t left = int_at(*rect, "x"), top = int_at(*rect, "y");
    return x >= left && x < left + int_at(*rect, "width") && y >= top && y < top + int_at(*rect, "height");
}

}  // namespace

std::pair<int32_t, int32_t> element_center(const Json& element) {
    auto rect = element.find("rect");
    if (rect == element.end() || !rect->is_object()) return {0, 0};
    return {int_at(*rect, "center_x"), int_at(*rect, "center_y")};
}

Json tap_target(LoadedSession& session, const std::string& target, const OptText& serial_opt) {
    const std::string trimmed(trim_unicode(target));
    // Every element's text holds the empty text: it would tap whatever comes first.
    if (trimmed.empty()) throw Error("Tap target must not be empty (use x,y, an @mN ref or the visible text to tap)");
    const std::string serial = resolve_serial(serial_opt, session.data);
    if (auto point = parse_point(trimmed)) {
        tap_point(serial, point->first, point->second);
        return {{"serial", serial}, {"target", target}, {"x", point->first}, {"y", point->second}, {"cache_hit", false}};
    }
    const bool is_ref = is_ref_target(trimmed);
    // Checked before the phone is asked anything.
    Json ref = is_ref ? stored_ref(session, trimmed, serial) : Json();
    const auto [width, height] = screen_size(serial);
    const std::string app_key = app_key_of(serial);

    Json matched;
    std::string query;
    std::optional<links::RememberedPoint> remembered;
    bool stale_point = false;
    if (is_ref) {
        matched = std::move(ref);
        query = std::string(trim_unicode(string_member(matched, "text")));
        if (query.empty()) query = std::string(trim_unicode(string_member(matched, "desc")));
    } else {
        // Read only to find this target: the refs the user listed keep naming what they showed.
        std::vector<Json> elements = read_ui_elements(serial, false, 200).get<std::vector<Json>>();
        const auto matches = matching_elements(elements, to_lower_unicode(trimmed));
        if (matches.empty()) throw Error("No mobile UI element matched '" + target + "'");
        size_t chosen = matches.front();
        // A remembered point counts only where the screen shows these words now:
        // another screen of the app may hold something else at that point.
        remembered = links::remembered_point(app_key, trimmed, width, height);
        if (remembered) {
            auto at_point = std::find_if(matches.begin(), matches.end(), [&](size_t i) {
                return element_contains(elements[i], remembered->x, remembered->y);
            });
            if (at_point != matches.end())
                chosen = *at_point;
            else
                remembered.reset();
            stale_point = !remembered;
        }
        matched = std::move(elements[chosen]);
        // Its number belongs to this read, not to the refs stored in the session.
        matched.erase("ref");
        query = trimmed;
    }
    const auto [x, y] = remembered ? std::pair{remembered->x, remembered->y} : element_center(matched);
    tap_point(serial, x, y);
    if (!query.empty()) links::record_tap(app_key, query, x, y, width, height);
    Json result{{"serial", serial}, {"app_key", app_key},          {"target", target}, {"x", x},
                {"y", y},           {"cache_hit", bool(remembered)}, {"matched", matched}};
    if (remembered) result["hit_count"] = remembered->hit_count + 1;
    if (stale_point) result["cache_stale"] = true;
    return result;
}

}  // namespace tovak::mobile
