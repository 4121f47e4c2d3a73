#include "core/ui/desktop.h"

#include <chrono>
#include <thread>

#include "backend/input.h"
#include "backend/windows.h"

namespace tovak::ui {

namespace {

class SystemDesktop final : public Desktop {
public:
    std::unique_ptr<uia::Automation> automation() override { return uia::create_automation(); }
    WindowInfo resolve_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                              const std::optional<std::string>& title, const std::optional<std::string>& process,
                              std::optional<uint32_t> pid, std::optional<uint64_t> fallback_hwnd) override {
        return win32::resolve_target_window(target, hwnd, title, process, pid, fallback_hwnd);
    }
    void focus_window(uint64_t hwnd) override { win32::focus_window(hwnd); }
    Json click_with_fallback(int32_t x, int32_t y, const std::string& button, uint32_t count,
                             uint64_t hwnd) override {
        return win32::click_with_post_message_fallback(x, y, button, count, true, hwnd);
    }
    std::optional<std::string> other_program_at(int32_t x, int32_t y, uint64_t hwnd) override {
        return win32::other_program_at(x, y, hwnd);
    }
    Json left_click(int32_t x, int32_t y) override { return win32::mouse_click(x, y, "left", 1, {}, 0); }
    Json mouse_scroll(int32_t clicks, bool horizontal, int32_t x, int32_t y) override {
        return win32::mouse_scroll(clicks, horizontal, x, y);
    }
    Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) override {
        return win32::type_text(text, delay_ms, clear_first, press_enter);
    }
    void press_enter() override { win32::press_key_chords({"enter"}, 0); }
    void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Desktop& system_desktop() {
    static SystemDesktop desktop;
    return desktop;
}

}  // namespace tovak::ui
