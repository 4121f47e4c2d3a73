// `mobile key`, `mobile type`, `mobile swipe` and `mobile scroll`, through the
// phone shell's `input` and `am` tools.
#include <cmath>
#include <cstring>

#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/shell_words.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

struct KeyName {
    const char* name;
    const char* code;
};

constexpr KeyName kKeys[] = {
    {"home", "3"},       {"back", "4"},         {"call", "5"},          {"endcall", "6"},     {"up", "19"},
    {"down", "20"},      {"left", "21"},        {"right", "22"},        {"volup", "24"},      {"volume_up", "24"},
    {"voldown", "25"},   {"volume_down", "25"}, {"power", "26"},        {"tab", "61"},        {"space", "62"},
    {"enter", "66"},     {"return", "66"},      {"del", "67"},          {"backspace", "67"},  {"menu", "82"},
    {"search", "84"},    {"esc", "111"},        {"escape", "111"},      {"recents", "187"},   {"app_switch", "187"},
    {"sleep", "223"},    {"wake", "224"},       {"wakeup", "224"},      {"paste", "279"},
};

// A fraction of a screen length, truncated toward zero and clamped to 32 bits.
int32_t fraction_of(int32_t length, double factor) {
    double v = static_cast<double>(length) * factor;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

constexpr const char* kNoUnicodeInput =
    "Android `input text` only accepts ASCII natively. For Korean/Unicode input without extra apps, use ASCII/URLs or "
    "install ADBKeyboard.";
// The package of ADBKeyboard's input method, as the phone's settings name it
// ("com.android.adbkeyboard/.AdbIME").
constexpr const char* kAdbKeyboardPackage = "com.android.adbkeyboard/";

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

void keyevent(const std::string& serial, const char* code) {
    run_adb_text(serial, {"shell", "input", "keyevent", code});
}

}  // namespace

std::optional<std::string> keycode_for(std::string_view key) {
    const std::string k = to_lower_unicode(trim_unicode(key));
    for (const auto& entry : kKeys)
        if (k == entry.name) return std::string(entry.code);
    // A blank key would reach the phone as an empty key code.
    if (k.empty()) return std::nullopt;
    for (char c : k)
        if (c < '0' || c > '9') return std::nullopt;
    return k;
}

std::string escape_input_text(std::string_view piece) {
    std::string out;
    for (char c : piece) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == ' ') {
            out += "%s";
        } else if (alnum || (c != '\0' && std::strchr("%+,-./:=@_", c))) {
            out += c;
        } else {
            // Every other character is quoted, so that the phone's shell passes the
            // piece on as one word: its globs, braces and control characters included.
            out += '\\';
            out += c;
        }
    }
    return out;
}

std::vector<std::string> input_text_runs(std::string_view piece) {
    std::vector<std::string> runs(1);
    for (size_t i = 0; i < piece.size(); ++i) {
        runs.back() += piece[i];
        if (piece[i] == '%' && i + 1 < piece.size() && piece[i + 1] == 's') runs.emplace_back();
    }
    return runs;
}

std::optional<int64_t> broadcast_result(std::string_view output) {
    static constexpr std::string_view kCompleted = "Broadcast completed: result=";
    std::optional<int64_t> code;
    for (const auto& raw : split_lines(output)) {
        std::string_view line = trim_unicode(raw);
        if (line.substr(0, kCompleted.size()) != kCompleted) continue;
        line.remove_prefix(kCompleted.size());
        size_t end = 0;
        if (end < line.size() && line[end] == '-') ++end;
        const size_t digits = end;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9' && end - digits < 18) ++end;
        if (end == digits || (end < line.size() && line[end] != ',' && line[end] != ' ')) continue;
        code = std::stoll(std::string(line.substr(0, end)));
    }
    return code;
}

std::vector<std::string> text_pieces(std::string_view text) {
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        joined += text[i];
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t nl = joined.find('\n', start);
        if (nl == std::string::npos) {
            pieces.push_back(joined.substr(start));
            return pieces;
        }
        pieces.push_back(joined.substr(start, nl - start));
        start = nl + 1;
    }
}

std::optional<SwipePath> scroll_path(const std::string& direction, int32_t w, int32_t h) {
    if (direction == "up") return SwipePath{w / 2, fraction_of(h, 0.3), w / 2, fraction_of(h, 0.7)};
    if (direction == "down") return SwipePath{w / 2, fraction_of(h, 0.7), w / 2, fraction_of(h, 0.3)};
    if (direction == "left") return SwipePath{fraction_of(w, 0.75), h / 2, fraction_of(w, 0.25), h / 2};
    if (direction == "right") return SwipePath{fraction_of(w, 0.25), h / 2, fraction_of(w, 0.75), h / 2};
    return std::nullopt;
}

Json send_key(LoadedSession& session, const std::string& key, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const std::optional<std::string> code = keycode_for(key);
    if (!code)
        throw Error("Unsupported mobile key '" + key +
                    "' (use home|back|recents|enter|del|power|wake|volup|voldown|tab|escape or numeric KEYCODE)");
    keyevent(serial, code->c_str());
    return {{"serial", serial}, {"key", key}, {"keycode", *code}};
}

// Text beyond ASCII reaches the field only through ADBKeyboard's broadcast,
// which it takes only while it is the phone's active keyboard; the activity
// manager reports the same completion, result 0, when no one took it. Checked
// before the field is tapped or cleared.
void require_broadcast_keyboard(const std::string& serial) {
    std::string active;
    try {
        active = trimmed_text(run_adb_text(serial, {"shell", "settings", "get", "secure", "default_input_method"}));
    } catch (const AdbTimeout&) {
        throw;
    } catch (const Error& e) {
        throw Error::wrap(e, std::string(kNoUnicodeInput) + " (the active input method could not be read)");
    }
    if (active.rfind(kAdbKeyboardPackage, 0) == 0) return;
    throw Error(std::string(kNoUnicodeInput) + " (the active input method is '" + active +
                "', not ADBKeyboard: nothing was typed)");
}

Json type_text(LoadedSession& session, const std::string& text, const OptText& target, bool enter, bool clear,
               const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    if (!is_ascii(text)) require_broadcast_keyboard(serial);
    Json tapped = nullptr;
    if (target) {
        tapped = tap_target(session, *target, serial);
        sleep_ms(200);
    }
    if (clear) {
        // Select all, then delete. A phone that refuses either would get the
        // text after what the field holds, so the typing stops before it starts.
        auto clearing = [&](const char* step, auto&& run) {
            try {
                run();
            } catch (const AdbTimeout&) {
                throw;
            } catch (const Error& e) {
                throw Error::wrap(e, std::string("Could not clear the field (") + step + "), so nothing was typed");
            }
            sleep_ms(80);
        };
        clearing("select all", [&] { run_adb_text(serial, {"shell", "input", "keycombination", "113", "29"}); });
        clearing("delete", [&] { keyevent(serial, "67"); });
    }
    std::string method;
    if (is_ascii(text)) {
        const std::vector<std::string> pieces = text_pieces(text);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].empty())
                for (const std::string& run : input_text_runs(pieces[i]))
                    run_adb_text(serial, {"shell", "input", "text", escape_input_text(run)});
            if (i + 1 < pieces.size()) keyevent(serial, "66");
        }
        method = "adb_input_text";
    } else {
        // The completion line with result 0 says the broadcast went out; the
        // keyboard checked above is what takes it.
        std::optional<int64_t> code;
        try {
            code = broadcast_result(run_adb_text(
                serial, {"shell", "am", "broadcast", "-a", "ADB_INPUT_TEXT", "--es", "msg", quote_shell_word(text)}));
        } catch (const AdbTimeout&) {
            throw;
        } catch (const Error&) {
            throw Error(kNoUnicodeInput);
        }
        if (!code)
            throw Error(std::string(kNoUnicodeInput) + " (the phone reported no completed ADB_INPUT_TEXT broadcast)");
        if (*code != 0)
            throw Error(std::string(kNoUnicodeInput) + " (no input method took the ADB_INPUT_TEXT broadcast: result=" +
                        std::to_string(*code) + ")");
        method = "adb_broadcast";
    }
    if (enter) keyevent(serial, "66");
    return {{"serial", serial},  {"method", method}, {"chars", utf8_char_count(text)},
            {"clear", clear},    {"enter", enter},   {"tapped", tapped}};
}

Json swipe(LoadedSession& session, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t duration_ms,
           const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    run_adb_text(serial, {"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
                          std::to_string(y2), std::to_string(duration_ms)});
    return {{"serial", serial},
            {"from", {{"x", x1}, {"y", y1}}},
            {"to", {{"x", x2}, {"y", y2}}},
            {"duration_ms", duration_ms}};
}

Json scroll(LoadedSession& session, const std::string& direction, const OptText& serial_opt) {
    const std::string serial = resolve_serial(serial_opt, session.data);
    const auto [w, h] = screen_size(serial);
    const std::string dir = to_lower_unicode(trim_unicode(direction));
    auto path = scroll_path(dir, w, h);
    if (!path) throw Error("Unsupported scroll direction '" + dir + "' (expected up|down|left|right)");
    return swipe(session, path->x1, path->y1, path->x2, path->y2, 550, serial);
}

}  // namespace tovak::mobile
