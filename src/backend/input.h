#pragma once
// Synthetic mouse and keyboard input on this machine's desktop. The work is
// done by input_core over the system's input device (SendInput on Windows;
// the linux build answers "Mouse and keyboard input requires Windows").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/input_core.h"
#include "support/json.h"

namespace tovak::input {

// The desktop's input device (win32/input.cpp, posix/input.cpp).
Device& system_device();

}  // namespace tovak::input

namespace tovak::win32 {

input::KeyCode key_name_to_vk(const std::string& name);
Json key_down(const std::string& name);
Json key_up(const std::string& name);
Json press_key_chords(const std::vector<std::string>& chords, uint64_t interval_ms);
Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter);
void tap_alt();

input::Point cursor_position();
void move_cursor(int32_t x, int32_t y, uint64_t duration_ms);
Json mouse_move(int32_t x, int32_t y, uint64_t duration_ms, bool relative);
Json mouse_click(std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button, uint32_t count,
                 const std::vector<std::string>& modifiers, uint64_t duration_ms);
Json mouse_down(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y);
Json mouse_up(const std::string& button, std::optional<int32_t> x, std::optional<int32_t> y);
Json mouse_drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button, uint64_t duration_ms);
Json mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y);
Json click_with_post_message_fallback(int32_t x, int32_t y, const std::string& button, uint32_t count,
                                      bool allow_fallback, uint64_t hwnd);

}  // namespace tovak::win32
