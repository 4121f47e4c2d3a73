#pragma once
// What the accessibility commands need of the desktop besides the element
// tree: window resolution and focus, mouse and keyboard input, pauses. The
// system desktop forwards to the backend; tests script a fake one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend/uia.h"
#include "backend/records.h"
#include "support/json.h"

namespace tovak::ui {

class Desktop {
public:
    virtual ~Desktop() = default;
    // A new automation object (uia::create_automation).
    virtual std::unique_ptr<uia::Automation> automation() = 0;
    // win32::resolve_target_window.
    virtual WindowInfo resolve_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                      const std::optional<std::string>& title,
                                      const std::optional<std::string>& process, std::optional<uint32_t> pid,
                                      std::optional<uint64_t> fallback_hwnd) = 0;
    // win32::focus_window; may throw.
    virtual void focus_window(uint64_t hwnd) = 0;
    // win32::click_with_post_message_fallback with the fallback allowed.
    virtual Json click_with_fallback(int32_t x, int32_t y, const std::string& button, uint32_t count,
                                     uint64_t hwnd) = 0;
    // win32::other_program_at: the window of another program that a click at
    // the point would reach instead of `hwnd`'s, or none.
    virtual std::optional<std::string> other_program_at(int32_t x, int32_t y, uint64_t hwnd) = 0;
    // win32::mouse_click: left button, one click, no modifiers, instant move.
    virtual Json left_click(int32_t x, int32_t y) = 0;
    // win32::mouse_scroll.
    virtual Json mouse_scroll(int32_t clicks, bool horizontal, int32_t x, int32_t y) = 0;
    // win32::type_text.
    virtual Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) = 0;
    // win32::press_key_chords with the one chord "enter"; may throw.
    virtual void press_enter() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
};

// The desktop of this machine.
Desktop& system_desktop();

}  // namespace tovak::ui
