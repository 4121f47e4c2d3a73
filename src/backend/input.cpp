#include "backend/input.h"

namespace tovak::win32 {

using input::system_device;

input::KeyCode key_name_to_vk(const std::string& name) { return input::key_name_to_vk(system_device(), name); }
Json key_down(const std::string& name) { return input::key_down(system_device(), name); }
Json key_up(const std::string& name) { return input::key_up(system_device(), name); }

Json press_key_chords(const std::vector<std::string>& chords, uint64_t interval_ms) {
    return input::press_key_chords(system_device(), chords, interval_ms);
}

Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) {
    return input::type_text(system_device(), text, delay_ms, clear_first, press_enter);
}

void tap_alt() { input::tap_alt(system_device()); }

input::Point cursor_position() { return input::cursor_position(system_device()); }

void move_cursor(int32_t x, int32_t y, uint64_t duration_ms) { input::move_cursor(system_device(), x, y, duration_ms); }

Json mouse_move(int32_t x, int32_t y, uint64_t duration_ms, bool relative) {
    return input::mouse_move(system_device(), x, y, duration_ms, relative);
}

Json mouse_click(std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button, uint32_t count,
                 const std::vector<std::string>& modifiers, uint64_t duration_ms) {
    return input::mouse_click(system_device(), x, y, button, count, modifiers, duration_ms);
}

Json mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    return input::mouse_down(system_device(), button, x, y);
}

Json mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y) {
    return input::mouse_up(system_device(), button, x, y);
}

Json mouse_drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button, uint64_t duration_ms) {
    return input::mouse_drag(system_device(), x1, y1, x2, y2, button, duration_ms);
}

Json mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) {
    return input::mouse_scroll(system_device(), clicks, horizontal, x, y);
}

Json click_with_post_message_fallback(int32_t x, int32_t y, const std::string& button, uint32_t count,
                                      bool allow_fallback, uint64_t hwnd) {
    return input::click_with_post_message_fallback(system_device(), x, y, button, count, allow_fallback, hwnd);
}

}  // namespace tovak::win32
