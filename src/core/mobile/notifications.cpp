// `mobile notifications` and `mobile open-notification`: the notification
// service's text dump, and a tap on a matching line of the opened shade.
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lower_member(const Json& notification, const char* key) {
    return to_lower_unicode(trim_unicode(string_member(notification, key)));
}

// Whether a line of the shade (lower-cased) shows a field of the notification:
// holds it whole (three letters at least, or the whole line: a short title is
// found inside too many words), or is its beginning cut off with an ellipsis.
bool shows(std::string_view line, const std::string& field) {
    if (field.empty()) return false;
    if (line == field) return true;
    if (code_points(field).size() >= 3 && line.find(field) != std::string_view::npos) return true;
    for (std::string_view ellipsis : {std::string_view("\xE2\x80\xA6"), std::string_view("...")}) {
        if (!line.ends_with(ellipsis)) continue;
        const std::string_view shown = trim_unicode(line.substr(0, line.size() - ellipsis.size()));
        return code_points(shown).size() >= 8 && field.starts_with(shown);
    }
    return false;
}

// The first OCR line of the shade that shows the notification's title or text.
const Json* shade_line(const Json& lines, const Json& notification) {
    const std::string title = lower_member(notification, "title");
    const std::string text = lower_member(notification, "text");
    for (const auto& line : lines) {
        const std::string shown = to_lower_unicode(trim_unicode(string_member(line, "text")));
        if (!shown.empty() && (shows(shown, title) || shows(shown, text))) return &line;
    }
    return nullptr;
}

void collapse_quietly(const std::string& serial) {
    try {
        run_adb_text(serial, {"shell", "cmd", "statusbar", "collapse"});
    } catch (const std::exception&) {
        // The command's own failure is the one to report.
    }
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
    // Without a notification, a line holding the query would be anything on
    // the shade: a quick-settings tile, "Clear all".
    if (!matched.is_object()) throw Error("No notification matches '" + query + "'; the shade was not opened");

    run_adb_text(serial, {"shell", "cmd", "statusbar", "expand-notifications"});
    try {
        sleep_ms(650);
        const Json page = ocr_screen(session, std::nullopt, serial);
        const Json* hit = shade_line(page["lines"], matched);
        if (!hit)
            throw Error("Notification matching '" + query +
                        "' was not visible in the notification shade (matched_dumpsys=true)");
        int32_t x = 0, y = 0;
        if (auto rect = hit->find("rect"); rect != hit->end() && rect->is_object()) {
            x = int_at(*rect, "center_x");
            y = int_at(*rect, "center_y");
        }
        run_adb_text(serial, {"shell", "input", "tap", std::to_string(x), std::to_string(y)});
        return {{"serial", serial}, {"query", query},          {"opened", true},
                {"x", x},           {"y", y},                  {"tapped_line", (*hit)["text"]},
                {"notification", matched}};
    } catch (const AdbTimeout&) {
        throw;  // the phone is not answering: a collapse would wait as long again
    } catch (...) {
        collapse_quietly(serial);
        throw;
    }
}

}  // namespace tovak::mobile
