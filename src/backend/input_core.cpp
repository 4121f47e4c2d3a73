#include "backend/input_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::input {

Event Event::move(int32_t dx, int32_t dy) {
    return {.type = Type::Mouse, .dx = dx, .dy = dy, .flags = kMove | kVirtualDesk | kAbsolute};
}

Event Event::button(uint32_t flag) { return {.type = Type::Mouse, .flags = flag}; }

Event Event::wheel(int32_t amount, bool horizontal) {
    return {.type = Type::Mouse, .mouse_data = amount, .flags = horizontal ? kHWheel : kWheel};
}

Event Event::key(uint16_t vk, bool extended, bool up) {
    return {.type = Type::Key, .vk = vk, .extended = extended, .key_up = up};
}

Event Event::unicode(uint16_t unit, bool up) { return {.type = Type::Unicode, .unit = unit, .key_up = up}; }

namespace {

constexpr uint64_t kChordPauseMs = 8;
constexpr uint64_t kButtonHoldMs = 18;
constexpr uint64_t kClickGapMs = 45;
constexpr uint64_t kDragGrabMs = 30;
constexpr uint64_t kDragMinMs = 80;

int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Rounds halves away from zero into the 32-bit range.
int32_t round32(double v) {
    double r = std::round(v);
    if (!(r >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

struct NamedKey {
    const char* name;
    uint16_t vk;
    bool extended;
};

// Names are matched after trimming and lower-casing. "menu" is Alt; "apps" and
// "context" are the context-menu key; add/plus, minus/subtract, multiply and
// divide are the numeric keypad's keys.
constexpr NamedKey kNamedKeys[] = {
    {"bs", 0x08, false},         {"back", 0x08, false},       {"backspace", 0x08, false},
    {"tab", 0x09, false},        {"enter", 0x0D, false},      {"return", 0x0D, false},
    {"shift", 0x10, false},      {"ctrl", 0x11, false},       {"control", 0x11, false},
    {"alt", 0x12, false},        {"menu", 0x12, false},       {"pause", 0x13, false},
    {"break", 0x13, false},      {"caps", 0x14, false},       {"capslock", 0x14, false},
    {"esc", 0x1B, false},        {"escape", 0x1B, false},     {"space", 0x20, false},
    {"pgup", 0x21, true},        {"pageup", 0x21, true},      {"prior", 0x21, true},
    {"pgdn", 0x22, true},        {"pagedown", 0x22, true},    {"next", 0x22, true},
    {"end", 0x23, true},         {"home", 0x24, true},        {"left", 0x25, true},
    {"up", 0x26, true},          {"right", 0x27, true},       {"down", 0x28, true},
    {"prtsc", 0x2C, true},       {"snapshot", 0x2C, true},    {"printscreen", 0x2C, true},
    {"ins", 0x2D, true},         {"insert", 0x2D, true},      {"del", 0x2E, true},
    {"delete", 0x2E, true},      {"win", 0x5B, true},         {"lwin", 0x5B, true},
    {"cmd", 0x5B, true},         {"meta", 0x5B, true},        {"super", 0x5B, true},
    {"rwin", 0x5C, true},        {"apps", 0x5D, true},        {"context", 0x5D, true},
    {"multiply", 0x6A, false},   {"add", 0x6B, false},        {"plus", 0x6B, false},
    {"minus", 0x6D, false},      {"subtract", 0x6D, false},   {"divide", 0x6F, true},
    {"f1", 0x70, false},         {"f2", 0x71, false},         {"f3", 0x72, false},
    {"f4", 0x73, false},         {"f5", 0x74, false},         {"f6", 0x75, false},
    {"f7", 0x76, false},         {"f8", 0x77, false},         {"f9", 0x78, false},
    {"f10", 0x79, false},        {"f11", 0x7A, false},        {"f12", 0x7B, false},
    {"numlock", 0x90, true},     {"scrolllock", 0x91, false}, {"lshift", 0xA0, false},
    {"rshift", 0xA1, false},     {"lctrl", 0xA2, false},      {"lcontrol", 0xA2, false},
    {"rctrl", 0xA3, true},       {"rcontrol", 0xA3, true},    {"lalt", 0xA4, false},
    {"ralt", 0xA5, true},        {"altgr", 0xA5, true},
};
static_assert(std::size(kNamedKeys) == 74);

std::string vk_hex(uint16_t vk) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(vk));
    return buf;
}

void send_key(Device& dev, KeyCode k, bool up) {
    if (!dev.send({Event::key(k.vk, k.extended, up)}))
        throw Error("SendInput(KEYBOARD) failed for vk=0x" + vk_hex(k.vk));
}

void send_mouse(Device& dev, const Event& e) {
    if (!dev.send({e})) throw Error("SendInput(MOUSE) failed");
}

// Releases keys in reverse order with the chord pause after each; a refused
// release does not stop the others. Answers the first key whose release was
// refused: it may still be held down.
std::optional<KeyCode> release_reverse(Device& dev, const std::vector<KeyCode>& keys, size_t count, bool pause) {
    std::optional<KeyCode> refused;
    for (size_t i = count; i-- > 0;) {
        if (!dev.send({Event::key(keys[i].vk, keys[i].extended, true)}) && !refused) refused = keys[i];
        if (pause) dev.sleep_ms(kChordPauseMs);
    }
    return refused;
}

// A held key changes every key and click that follows, so a refused release
// fails the action that pressed it.
void release_all(Device& dev, const std::vector<KeyCode>& keys, bool pause) {
    if (auto stuck = release_reverse(dev, keys, keys.size(), pause))
        throw Error("SendInput(KEYBOARD) failed for the release of vk=0x" + vk_hex(stuck->vk) +
                    ": the key may still be held down");
}

void press_chord(Device& dev, const std::vector<KeyCode>& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!dev.send({Event::key(keys[i].vk, keys[i].extended, false)})) {
            release_reverse(dev, keys, i, true);
            throw Error("SendInput(KEYBOARD) failed for vk=0x" + vk_hex(keys[i].vk));
        }
        dev.sleep_ms(kChordPauseMs);
    }
    release_all(dev, keys, true);
}

// A pause longer than this is a mistake (a button held down for ever), not a
// slow gesture.
void check_pause(const char* what, uint64_t ms) {
    if (ms > kMaxPauseMs)
        throw Error(std::string(what) + " of " + std::to_string(ms) + " ms is too long (at most " +
                    std::to_string(kMaxPauseMs) + " ms)");
}

Point position_or(Device& dev, std::optional<int32_t> x, std::optional<int32_t> y) {
    if (auto p = dev.cursor_pos()) return *p;
    return {x.value_or(0), y.value_or(0)};
}

Json optional_number(std::optional<int32_t> v) { return v ? Json(*v) : Json(nullptr); }

Json button_action(Device& dev, const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y,
                   bool down) {
    ButtonFlags flags = parse_mouse_button(button);
    if (x && y) move_cursor(dev, *x, *y, 0);
    Point at = position_or(dev, x, y);
    send_mouse(dev, Event::button(down ? flags.down : flags.up));
    return Json{{"button", button}, {"x", at.x}, {"y", at.y}, {"action", down ? "down" : "up"}};
}

}  // namespace

std::optional<KeyCode> named_key(std::string_view lowered_name) {
    for (const NamedKey& k : kNamedKeys)
        if (lowered_name == k.name) return KeyCode{k.vk, k.extended};
    return std::nullopt;
}

bool is_extended_vk(uint16_t vk) {
    return (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || (vk >= 0x5B && vk <= 0x5D) || vk == 0x6F ||
           vk == 0x90 || vk == 0xA3 || vk == 0xA5;
}

KeyCode key_name_to_vk(Device& dev, std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (auto k = named_key(to_lower_unicode(trimmed))) return *k;
    std::u32string chars = code_points(trimmed);
    if (chars.size() == 1) {
        // VkKeyScanW takes one UTF-16 unit: a character beyond U+FFFF has no key.
        int16_t scan = chars[0] <= 0xFFFF ? dev.vk_scan(static_cast<char16_t>(chars[0])) : int16_t{-1};
        if (scan == -1) throw Error("Cannot map key '" + std::string(name) + "' to Windows VK");
        auto vk = static_cast<uint16_t>(static_cast<uint16_t>(scan) & 0xFF);  // the shift state is dropped
        return {vk, is_extended_vk(vk)};
    }
    throw Error("Unknown key name '" + std::string(name) + "'");
}

std::vector<std::string> split_chord(std::string_view chord) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t plus = chord.find('+', start);
        std::string_view piece =
            trim_unicode(chord.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return pieces;
}

Json key_down(Device& dev, const std::string& name) {
    KeyCode k = key_name_to_vk(dev, name);
    send_key(dev, k, false);
    return Json{{"key", name}, {"vk", k.vk}, {"action", "down"}};
}

Json key_up(Device& dev, const std::string& name) {
    KeyCode k = key_name_to_vk(dev, name);
    send_key(dev, k, true);
    return Json{{"key", name}, {"vk", k.vk}, {"action", "up"}};
}

Json press_key_chords(Device& dev, const std::vector<std::string>& chords, uint64_t interval_ms) {
    check_pause("Interval", interval_ms);
    // A chord of blanks and "+" alone presses nothing: never reported as pressed.
    for (const std::string& chord : chords) {
        if (split_chord(chord).empty()) throw Error("Key chord '" + chord + "' names no key");
    }
    for (size_t i = 0; i < chords.size(); ++i) {
        std::vector<KeyCode> keys;
        for (const std::string& piece : split_chord(chords[i])) keys.push_back(key_name_to_vk(dev, piece));
        press_chord(dev, keys);
        if (interval_ms > 0 && i + 1 < chords.size()) dev.sleep_ms(interval_ms);
    }
    return Json{{"pressed", chords}, {"interval_ms", interval_ms}};
}

Json type_text(Device& dev, const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) {
    check_pause("Delay", delay_ms);
    if (clear_first) {
        press_key_chords(dev, {"ctrl+a", "backspace"}, 30);
        dev.sleep_ms(30);
    }
    const std::u16string units = to_utf16(text);
    size_t chars_before = 0;  // characters of the text before units[i]
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool trailing_half = unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 &&
                                   units[i - 1] <= 0xDBFF;
        // CR LF is one line break: the CR is dropped and the LF presses Enter.
        if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
            ++chars_before;
            continue;
        }
        if (unit == u'\t') {
            press_key_chords(dev, {"tab"}, 0);
        } else if (unit == u'\n') {
            press_key_chords(dev, {"enter"}, 0);
        } else if (!dev.send({Event::unicode(unit, false), Event::unicode(unit, true)})) {
            // The system takes no input now (a locked or secure desktop): the
            // rest would be lost as this one was.
            char code[8];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(unit));
            throw Error("SendInput(KEYBOARD) failed for the unit U+" + std::string(code) + " after " +
                        std::to_string(chars_before) + " of " + std::to_string(utf8_char_count(text)) +
                        " characters had been sent");
        }
        if (!trailing_half) ++chars_before;
        if (delay_ms > 0) dev.sleep_ms(delay_ms);
    }
    if (press_enter) press_key_chords(dev, {"enter"}, 0);
    return Json{{"typed_chars", utf8_char_count(text)},
                {"clear_first", clear_first},
                {"press_enter", press_enter},
                {"method", "KEYEVENTF_UNICODE"}};
}

void tap_alt(Device& dev) {
    constexpr KeyCode alt{0x12, false};
    constexpr KeyCode mask{0xE8, false};
    send_key(dev, alt, false);
    dev.sleep_ms(kChordPauseMs);
    dev.send({Event::key(mask.vk, mask.extended, false), Event::key(mask.vk, mask.extended, true)});
    dev.send({Event::key(alt.vk, alt.extended, true)});
    dev.sleep_ms(kChordPauseMs);
}

int32_t absolute_coordinate(int32_t pixel, int32_t origin, int32_t extent) {
    if (extent < 2) return 0;
    double v = (static_cast<double>(pixel) - origin) * 65535.0 / (static_cast<double>(extent) - 1);
    return std::clamp(round32(v), 0, 65535);
}

SmoothSchedule smooth_schedule(uint64_t duration_ms) {
    SmoothSchedule s;
    s.steps = std::clamp<uint64_t>(duration_ms / 12, 4, 60);
    s.pause_ms = std::max<uint64_t>(duration_ms / s.steps, 1);
    return s;
}

Point smooth_point(Point start, Point target, uint64_t i, uint64_t steps) {
    double t = static_cast<double>(i) / static_cast<double>(steps);
    auto axis = [t](int32_t a, int32_t b) {
        return saturate32(int64_t{a} + round32(t * (static_cast<double>(b) - static_cast<double>(a))));
    };
    return {axis(start.x, target.x), axis(start.y, target.y)};
}

ButtonFlags parse_mouse_button(std::string_view name) {
    std::string n = to_lower_unicode(name);
    if (n == "l" || n == "left") return {kLeftDown, kLeftUp};
    if (n == "r" || n == "right") return {kRightDown, kRightUp};
    if (n == "m" || n == "middle") return {kMiddleDown, kMiddleUp};
    throw Error("Unknown mouse button: " + n);
}

Point cursor_position(Device& dev) {
    if (auto p = dev.cursor_pos()) return *p;
    throw Error("GetCursorPos failed");
}

namespace {

Event move_event(Device& dev, Point p) {
    VirtualScreen vs = dev.virtual_screen();
    return Event::move(absolute_coordinate(p.x, vs.left, vs.width), absolute_coordinate(p.y, vs.top, vs.height));
}

}  // namespace

void move_cursor(Device& dev, int32_t x, int32_t y, uint64_t duration_ms) {
    check_pause("Duration", duration_ms);
    Point target{x, y};
    if (duration_ms == 0) {
        send_mouse(dev, move_event(dev, target));
        // The absolute range is coarser than a pixel on large desktops.
        dev.set_cursor_pos(target);
        return;
    }
    Point start = dev.cursor_pos().value_or(target);
    SmoothSchedule s = smooth_schedule(duration_ms);
    for (uint64_t i = 1; i <= s.steps; ++i) {
        send_mouse(dev, move_event(dev, smooth_point(start, target, i, s.steps)));
        dev.sleep_ms(s.pause_ms);
    }
}

Json mouse_move(Device& dev, int32_t x, int32_t y, uint64_t duration_ms, bool relative) {
    if (relative) {
        Point cur = cursor_position(dev);
        x = saturate32(int64_t{x} + cur.x);
        y = saturate32(int64_t{y} + cur.y);
    }
    move_cursor(dev, x, y, duration_ms);
    return Json{{"x", x}, {"y", y}, {"relative", relative}};
}

Json mouse_click(Device& dev, std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button,
                 uint32_t count, const std::vector<std::string>& modifiers, uint64_t duration_ms) {
    check_pause("Duration", duration_ms);
    ButtonFlags flags = parse_mouse_button(button);
    if (x && y) move_cursor(dev, *x, *y, duration_ms);
    Point at = position_or(dev, x, y);

    std::vector<KeyCode> held;
    try {
        for (const std::string& m : modifiers) {
            KeyCode k = key_name_to_vk(dev, m);
            send_key(dev, k, false);
            held.push_back(k);
        }
        uint32_t clicks = std::max<uint32_t>(count, 1);
        for (uint32_t i = 0; i < clicks; ++i) {
            if (i > 0) dev.sleep_ms(kClickGapMs);
            send_mouse(dev, Event::button(flags.down));
            dev.sleep_ms(kButtonHoldMs);
            send_mouse(dev, Event::button(flags.up));
        }
    } catch (...) {
        try {
            release_reverse(dev, held, held.size(), false);
        } catch (...) {
        }
        throw;
    }
    release_all(dev, held, false);
    return Json{{"button", button}, {"count", count},     {"x", at.x},
                {"y", at.y},       {"modifiers", modifiers}, {"method", "SendInput"}};
}

Json mouse_down(Device& dev, const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    return button_action(dev, button, x, y, true);
}

Json mouse_up(Device& dev, const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    return button_action(dev, button, x, y, false);
}

Json mouse_drag(Device& dev, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                uint64_t duration_ms) {
    check_pause("Duration", duration_ms);
    ButtonFlags flags = parse_mouse_button(button);
    move_cursor(dev, x1, y1, 0);
    send_mouse(dev, Event::button(flags.down));
    dev.sleep_ms(kDragGrabMs);
    try {
        move_cursor(dev, x2, y2, std::max(duration_ms, kDragMinMs));
    } catch (...) {
        // Never leave the button held.
        try {
            dev.send({Event::button(flags.up)});
        } catch (...) {
        }
        throw;
    }
    send_mouse(dev, Event::button(flags.up));
    return Json{{"from", {{"x", x1}, {"y", y1}}}, {"to", {{"x", x2}, {"y", y2}}}, {"button", button}};
}

Json mouse_scroll(Device& dev, int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) {
    if (x && y) move_cursor(dev, *x, *y, 0);
    send_mouse(dev, Event::wheel(saturate32(int64_t{clicks} * kWheelDelta), horizontal));
    return Json{{"clicks", clicks}, {"horizontal", horizontal}, {"x", optional_number(x)}, {"y", optional_number(y)}};
}

Json click_with_post_message_fallback(Device& dev, int32_t x, int32_t y, const std::string& button, uint32_t count,
                                      bool allow_fallback, uint64_t hwnd) {
    try {
        return mouse_click(dev, x, y, button, count, {}, 0);
    } catch (const Error&) {
        if (!allow_fallback || ascii_lower(button) != "left") throw;
    }
    dev.post_left_clicks(hwnd, {x, y}, std::max<uint32_t>(count, 1));
    return Json{{"button", button}, {"count", count},   {"x", x},
                {"y", y},           {"method", "PostMessage_fallback"}, {"hwnd", hwnd}};
}

}  // namespace tovak::input
