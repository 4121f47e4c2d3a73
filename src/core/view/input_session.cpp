#include "core/view/input_session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "backend/clipboard.h"
#include "backend/input.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::view {

namespace {

class SystemDesktopInput final : public DesktopInput {
public:
    void type_text(const std::string& text) override { win32::type_text(text, 0, false, false); }
    void mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) override {
        win32::mouse_scroll(clicks, horizontal, x, y);
    }
    void key_down(const std::string& name) override { win32::key_down(name); }
    void key_up(const std::string& name) override { win32::key_up(name); }
    void mouse_move(int32_t x, int32_t y) override { win32::mouse_move(x, y, 0, false); }
    void mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) override {
        win32::mouse_down(button, x, y);
    }
    void mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) override {
        win32::mouse_up(button, x, y);
    }
    std::string clipboard_get() override { return win32::clipboard_get(); }
    void clipboard_set(const std::string& text) override { win32::clipboard_set(text); }
};

// A coordinate or click count: an integer literal within the signed 64-bit
// range, taken as its low 32 bits.
std::optional<int32_t> int_field(const Json& msg, const char* name) {
    auto v = integer_field(msg, name);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
}

// fps / quality: a non-negative integer literal, reduced to its low 8 bits.
std::optional<uint8_t> byte_setting(const Json& msg, const char* name) {
    auto it = msg.find(name);
    if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
    return static_cast<uint8_t>(it->get<uint64_t>() & 0xff);
}

// The newest frame's captured area (size and desktop corner).
FrameSlot captured_area(ViewerSharedState& state) {
    std::lock_guard lock(state.frame_mutex);
    const FrameSlot& slot = state.frame_slot;
    FrameSlot area;
    area.width = slot.width;
    area.height = slot.height;
    area.left = slot.left;
    area.top = slot.top;
    return area;
}

// The coordinates of a message, on the desktop. A lone coordinate stays as
// it is: the backend moves the cursor only for a full point.
struct MessagePoint {
    std::optional<int32_t> x, y;
};

MessagePoint desktop_point(ViewerSharedState& state, const Json& msg) {
    MessagePoint p{int_field(msg, "x"), int_field(msg, "y")};
    if (!p.x || !p.y) return p;
    auto [dx, dy] = frame_point_to_desktop(captured_area(state), *p.x, *p.y);
    return {dx, dy};
}

MessageOutcome reply(MessageOutcome::Reply kind, const Json& body) {
    MessageOutcome out;
    out.reply = kind;
    out.text = to_compact(body);
    return out;
}

MessageOutcome failure(const std::string& type, const std::string& message) {
    MessageOutcome out = reply(MessageOutcome::Reply::Error, Json{{"type", "error"}, {"msg", message}});
    out.stderr_line = "[tovak view] " + type + " error: " + message + "\n";
    return out;
}

// Runs `op`; on failure the error reply. The refresh flag is set afterwards either way.
template <class F>
MessageOutcome attempt(const std::string& type, ViewerSharedState& state, bool refresh, F&& op) {
    MessageOutcome out;
    try {
        op();
    } catch (const Error& e) {
        out = failure(type, e.message());
    } catch (const std::exception& e) {
        out = failure(type, e.what());
    }
    if (refresh) state.refresh.store(true);
    return out;
}

bool is_f_key(const std::string& s) {
    if (s.empty() || s.size() > 3 || s[0] != 'F') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::optional<std::string> name_by_code(const std::string& code) {
    if (code.size() == 4 && code.compare(0, 3, "Key") == 0 &&
        ((code[3] >= 'A' && code[3] <= 'Z') || (code[3] >= 'a' && code[3] <= 'z')))
        return ascii_lower(code.substr(3));
    if (code.size() == 6 && code.compare(0, 5, "Digit") == 0 && code[5] >= '0' && code[5] <= '9')
        return code.substr(5);
    if (is_f_key(code)) return ascii_lower(code);
    static const std::pair<const char*, const char*> table[] = {
        {"Tab", "tab"},           {"End", "end"},
        {"Home", "home"},         {"Enter", "enter"},
        {"NumpadEnter", "enter"}, {"Space", "space"},
        {"Escape", "esc"},        {"Backspace", "backspace"},
        {"Insert", "insert"},     {"Delete", "delete"},
        {"PageUp", "pageup"},     {"PageDown", "pagedown"},
        {"CapsLock", "capslock"}, {"ArrowUp", "up"},
        {"ArrowDown", "down"},    {"ArrowLeft", "left"},
        {"ArrowRight", "right"},  {"ShiftLeft", "shift"},
        {"ShiftRight", "rshift"}, {"ControlLeft", "ctrl"},
        {"ControlRight", "rctrl"}, {"AltLeft", "alt"},
        {"AltRight", "ralt"},     {"MetaLeft", "win"},
        {"OSLeft", "win"},        {"MetaRight", "rwin"},
        {"OSRight", "rwin"},      {"Minus", "-"},
        {"Equal", "="},           {"BracketLeft", "["},
        {"BracketRight", "]"},    {"Backslash", "\\"},
        {"IntlBackslash", "\\"},  {"Semicolon", ";"},
        {"Quote", "'"},           {"Backquote", "`"},
        {"Comma", ","},           {"Period", "."},
        {"Slash", "/"},
    };
    for (auto& [c, n] : table)
        if (code == c) return std::string(n);
    return std::nullopt;
}

std::optional<std::string> name_by_key(const std::string& key) {
    static const std::pair<const char*, const char*> table[] = {
        {" ", "space"},          {"Shift", "shift"},       {"Control", "ctrl"},
        {"Alt", "alt"},          {"AltGraph", "alt"},      {"Meta", "win"},
        {"OS", "win"},           {"Enter", "enter"},       {"Tab", "tab"},
        {"End", "end"},          {"Home", "home"},         {"Escape", "esc"},
        {"Backspace", "backspace"}, {"Delete", "delete"},  {"Insert", "insert"},
        {"PageUp", "pageup"},    {"PageDown", "pagedown"}, {"CapsLock", "capslock"},
        {"ArrowUp", "up"},       {"ArrowDown", "down"},    {"ArrowLeft", "left"},
        {"ArrowRight", "right"},
    };
    for (auto& [k, n] : table)
        if (key == k) return std::string(n);
    if (is_f_key(key)) return ascii_lower(key);
    if (is_valid_utf8(key) && code_points(key).size() == 1) return to_lower_unicode(key);
    return std::nullopt;
}

}  // namespace

DesktopInput& system_desktop_input() {
    static SystemDesktopInput input;
    return input;
}

namespace {

void note_held(std::vector<std::string>& held, const std::string& name) {
    if (std::find(held.begin(), held.end(), name) == held.end()) held.push_back(name);
}

void note_released(std::vector<std::string>& held, const std::string& name) { std::erase(held, name); }

}  // namespace

void HeldInput::type_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    inner_.type_text(text);
}

void HeldInput::mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) {
    std::lock_guard lock(mutex_);
    inner_.mouse_scroll(clicks, horizontal, x, y);
}

void HeldInput::key_down(const std::string& name) {
    std::lock_guard lock(mutex_);
    inner_.key_down(name);
    note_held(keys_, name);
}

void HeldInput::key_up(const std::string& name) {
    std::lock_guard lock(mutex_);
    note_released(keys_, name);
    inner_.key_up(name);
}

void HeldInput::mouse_move(int32_t x, int32_t y) {
    std::lock_guard lock(mutex_);
    inner_.mouse_move(x, y);
}

void HeldInput::mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    std::lock_guard lock(mutex_);
    inner_.mouse_down(button, x, y);
    note_held(buttons_, button);
}

void HeldInput::mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    std::lock_guard lock(mutex_);
    note_released(buttons_, button);
    inner_.mouse_up(button, x, y);
}

std::string HeldInput::clipboard_get() {
    std::lock_guard lock(mutex_);
    return inner_.clipboard_get();
}

void HeldInput::clipboard_set(const std::string& text) {
    std::lock_guard lock(mutex_);
    inner_.clipboard_set(text);
}

void HeldInput::release_all() {
    std::lock_guard lock(mutex_);
    auto let_go = [](std::vector<std::string>& held, const std::function<void(const std::string&)>& up) {
        while (!held.empty()) {
            const std::string name = std::move(held.back());
            held.pop_back();
            try {
                up(name);
            } catch (const std::exception&) {
                // the others are still let go
            }
        }
    };
    let_go(buttons_, [this](const std::string& b) { inner_.mouse_up(b, std::nullopt, std::nullopt); });
    let_go(keys_, [this](const std::string& k) { inner_.key_up(k); });
}

std::optional<std::string> browser_code_to_key_name(const std::string& key, const std::optional<std::string>& code) {
    if (code)
        if (auto name = name_by_code(*code)) return name;
    return name_by_key(key);
}

std::pair<int32_t, int32_t> frame_point_to_desktop(const FrameSlot& area, int32_t x, int32_t y) {
    if (area.width == 0 || area.height == 0) return {x, y};
    auto place = [](int32_t v, int32_t origin, uint32_t size) {
        int64_t inside = std::clamp<int64_t>(v, 0, static_cast<int64_t>(size) - 1);
        int64_t desktop = static_cast<int64_t>(origin) + inside;
        return static_cast<int32_t>(std::clamp<int64_t>(desktop, INT32_MIN, INT32_MAX));
    };
    return {place(x, area.left, area.width), place(y, area.top, area.height)};
}

void apply_config(const Json& msg, ViewerSettings& settings) {
    if (auto fps = byte_setting(msg, "fps")) settings.fps.store(clamp_fps(*fps));
    if (auto quality = byte_setting(msg, "quality")) settings.quality.store(clamp_quality(*quality));
    auto it = msg.find("scale");
    if (it != msg.end() && it->is_number()) {
        double p = std::round(it->get<double>() * 100.0);  // halves away from zero
        p = std::clamp(p, 0.0, 255.0);
        settings.scale_percent.store(static_cast<uint8_t>(std::clamp(p, 25.0, 100.0)));
    }
}

MessageOutcome handle_client_message(std::string_view text, DesktopInput& input, ViewerSharedState& state) {
    Json msg = parse_client_message(text);
    if (msg.is_discarded() || !msg.is_object()) return {};
    auto type_it = msg.find("type");
    if (type_it == msg.end() || !type_it->is_string()) return {};
    const std::string type = type_it->get<std::string>();
    using R = MessageOutcome::Reply;

    if (type == "ping") {
        auto t = msg.find("t");
        return reply(R::Pong, Json{{"type", "pong"}, {"t", t == msg.end() ? Json(nullptr) : *t}});
    }
    if (type == "text") {
        auto s = string_field(msg, "text");
        if (!s) return {};
        return attempt(type, state, true, [&] { input.type_text(*s); });
    }
    if (type == "wheel") {
        int32_t clicks = int_field(msg, "clicks").value_or(0);
        if (clicks == 0) return {};
        auto h = msg.find("horizontal");
        bool horizontal = h != msg.end() && h->is_boolean() && h->get<bool>();
        MessagePoint p = desktop_point(state, msg);
        return attempt(type, state, true, [&] { input.mouse_scroll(clicks, horizontal, p.x, p.y); });
    }
    if (type == "key_down" || type == "key_up") {
        auto key = string_field(msg, "key");
        if (!key) return {};
        auto name = browser_code_to_key_name(*key, string_field(msg, "code"));
        if (!name) return {};
        return attempt(type, state, true, [&] {
            if (type == "key_down")
                input.key_down(*name);
            else
                input.key_up(*name);
        });
    }
    if (type == "config") {
        apply_config(msg, state.settings);
        state.refresh.store(true);
        return {};
    }
    if (type == "mouse_move") {
        MessagePoint p = desktop_point(state, msg);
        if (!p.x || !p.y) return {};
        return attempt(type, state, true, [&] { input.mouse_move(*p.x, *p.y); });
    }
    if (type == "mouse_down" || type == "mouse_up") {
        std::string button = string_field(msg, "button").value_or("left");
        MessagePoint p = desktop_point(state, msg);
        return attempt(type, state, true, [&] {
            if (type == "mouse_down")
                input.mouse_down(button, p.x, p.y);
            else
                input.mouse_up(button, p.x, p.y);
        });
    }
    if (type == "clipboard_get") {
        std::string clip;
        MessageOutcome out = attempt(type, state, false, [&] { clip = input.clipboard_get(); });
        if (out.reply == R::Error) return out;
        return reply(R::Clipboard, Json{{"type", "clipboard"}, {"text", clip}});
    }
    if (type == "clipboard_set") {
        auto s = string_field(msg, "text");
        if (!s) return {};
        return attempt(type, state, false, [&] { input.clipboard_set(*s); });
    }
    return {};
}

}  // namespace tovak::view
