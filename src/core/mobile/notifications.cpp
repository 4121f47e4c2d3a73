// `mobile notifications` and `mobile open-notification`: the notification
// service's text dump, and a tap on a matching line of the opened shade.
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The first code points of a text.
std::string prefix_chars(const std::string& text, size_t count) {
    std::string out;
    for (char32_t cp : code_points(text)) {
        if (count-- == 0) break;
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

std::string unwrap_extra_text(std::string_view value) {
    std::string_view v = trim_unicode(value);
    // The dump writes a missing value as null, and a text as its class name
    // followed by the text in parentheses.
    if (v == "null") return {};
    static constexpr std::string_view kTextClasses[] = {"String (", "SpannableString (", "SpannedString (",
                                                        "SpannableStringBuilder ("};
    for (std::string_view wrapper : kTextClasses)
        if (v.size() > wrapper.size() && starts_with(v, wrapper) && v.back() == ')')
            return std::string(v.substr(wrapper.size(), v.size() - wrapper.size() - 1));
    return std::string(v);
}

void notification_to_json(const std::string& package, std::string& title, std::string& text, Json& list) {
    std::string shown_title = unwrap_extra_text(title), shown_text = unwrap_extra_text(text);
    if (!shown_title.empty() || !shown_text.empty())
        list.push_back({{"package", package}, {"title", std::move(shown_title)}, {"text", std::move(shown_text)}});
    title.clear();
    text.clear();
}

Json parse_notifications(std::string_view dump, uint64_t limit) {
    Json list = Json::array();
    std::string package, title, text;
    bool stopped = false;
    for (const auto& raw : split_lines(dump)) {
        const std::string_view line = trim_unicode(raw);
        if (starts_with(line, "NotificationRecord(")) {
            notification_to_json(package, title, text, list);
            if (list.size() >= limit) {
                stopped = true;
                break;
            }
            size_t at = line.find("pkg=");
            if (at != std::string_view::npos) {
                std::string_view rest = line.substr(at + 4);
                size_t again = rest.find("pkg=");
                if (again != std::string_view::npos) rest = rest.substr(0, again);
                std::string_view word = first_word(rest);
                if (!word.empty()) package = std::string(word);
            }
        } else if (starts_with(line, "android.title=")) {
            title = std::string(trim_unicode(line.substr(14)));
        } else if (starts_with(line, "android.text=")) {
            text = std::string(trim_unicode(line.substr(13)));
        }
    }
    if (!stopped && list.size() < limit) notification_to_json(package, title, text, list);
    return list;
}

Json read_notifications(LoadedSession& session, uint64_t limit, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    std::string dump;
    try {
        dump = run_adb_text(serial, {"shell", "dumpsys", "notification", "--noredact"});
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error&) {
        dump = run_adb_text(serial, {"shell", "dumpsys", "notification"});
    }
    Json list = parse_notifications(dump, limit);
    return {{"serial", serial}, {"count", list.size()}, {"notifications", list}};
}

Json open_notification(LoadedSession& session, const std::string& query, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const std::string key = to_lower_unicode(trim_unicode(query));
    if (key.empty()) throw Error("Query must not be empty for `mobile open-notification`");
    const Json listing = read_notifications(session, 25, serial);

    Json matched = nullptr;
    for (const auto& n : listing["notifications"]) {
        bool hit = false;
        for (const char* field : {"package", "title", "text"})
            if (to_lower_unicode(n[field].get<std::string>()).find(key) != std::string::npos) hit = true;
        if (hit) {
            matched = n;
            break;
        }
    }
    run_adb_text(serial, {"shell", "cmd", "statusbar", "expand-notifications"});
    sleep_ms(650);
    const Json page = ocr_screen(session, std::nullopt, serial);

    std::string title_prefix, text_prefix;
    if (matched.is_object()) {
        title_prefix = prefix_chars(to_lower_unicode(matched["title"].get<std::string>()), 8);
        text_prefix = prefix_chars(to_lower_unicode(matched["text"].get<std::string>()), 8);
    }
    auto long_enough = [](const std::string& p) { return code_points(p).size() >= 3; };
    const Json* hit = nullptr;
    for (const auto& line : page["lines"]) {
        const std::string text = line.contains("text") && line["text"].is_string() ? line["text"].get<std::string>()
                                                                                     : std::string();
        const std::string lower = to_lower_unicode(text);
        if (lower.empty()) continue;
        if (lower.find(key) != std::string::npos ||
            (long_enough(title_prefix) && lower.find(title_prefix) != std::string::npos) ||
            (long_enough(text_prefix) && lower.find(text_prefix) != std::string::npos)) {
            hit = &line;
            break;
        }
    }
    if (!hit) {
        try {
            run_adb_text(serial, {"shell", "cmd", "statusbar", "collapse"});
        } catch (const AdbTimeout&) {
            throw;
        } catch (const Error&) {
        }
        throw Error("Notification matching '" + query + "' was not visible in the notification shade (matched_dumpsys=" +
                    (matched.is_object() ? "true" : "false") + ")");
    }
    int32_t x = 0, y = 0;
    if (auto rect = hit->find("rect"); rect != hit->end() && rect->is_object()) {
        x = int_at(*rect, "center_x");
        y = int_at(*rect, "center_y");
    }
    run_adb_text(serial, {"shell", "input", "tap", std::to_string(x), std::to_string(y)});
    return {{"serial", serial}, {"query", query},          {"opened", true},
            {"x", x},           {"y", y},                  {"tapped_line", (*hit)["text"]},
            {"notification", matched}};
}

}  // namespace tovak::mobile
