// The live desktop of the automation flows: each call forwards to the backend.
#include <thread>

#include "backend/clipboard.h"
#include "backend/input.h"
#include "backend/interrupt.h"
#include "backend/proc_table.h"
#include "backend/process.h"
#include "backend/windows.h"
#include "core/wait/desktop.h"
#include "core/web/browser.h"

namespace tovak::flows {

namespace {

class LiveDesktop final : public Desktop {
public:
    std::chrono::nanoseconds now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    // A stop request (Ctrl-C) ends the wait at once.
    void sleep(std::chrono::milliseconds duration) override { win32::sleep_unless_interrupted(duration); }

    std::vector<WindowInfo> list_windows(const std::optional<std::string>& title,
                                         const std::optional<std::string>& process) override {
        return win32::list_windows(false, title, process, std::nullopt, std::nullopt);
    }
    std::optional<WindowInfo> foreground_window() override { return win32::foreground_window(); }
    WindowInfo resolve_target_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                     const std::optional<std::string>& title,
                                     const std::optional<std::string>& process,
                                     std::optional<uint32_t> pid) override {
        return win32::resolve_target_window(target, hwnd, title, process, pid, std::nullopt);
    }
    WindowInfo focus_window(uint64_t hwnd) override { return win32::focus_window(hwnd); }
    WindowInfo set_window_state(uint64_t hwnd, const std::string& state) override {
        return win32::set_window_state(hwnd, state);
    }
    WindowInfo set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                                   std::optional<int32_t> width, std::optional<int32_t> height) override {
        return win32::set_window_geometry(hwnd, x, y, width, height);
    }
    Json close_window(uint64_t hwnd, bool force) override { return win32::close_window(hwnd, force); }

    std::vector<ProcessRow> process_table() override {
        std::vector<ProcessRow> rows;
        for (auto& p : win32::process_table()) rows.push_back({p.pid, std::move(p.exe_name)});
        return rows;
    }

    void check_page_point(const session::LoadedSession& session, const std::string& ref) override {
        web::require_ref_on_desktop(session, ref);
    }
    Json mouse_move(int32_t x, int32_t y, uint64_t duration_ms) override {
        return win32::mouse_move(x, y, duration_ms, false);
    }
    Json mouse_click(std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button,
                     uint32_t count) override {
        return win32::mouse_click(x, y, button, count, {}, 0);
    }
    Json mouse_drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                    uint64_t duration_ms) override {
        return win32::mouse_drag(x1, y1, x2, y2, button, duration_ms);
    }
    Json mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x, std::optional<int32_t> y) override {
        return win32::mouse_scroll(clicks, horizontal, x, y);
    }
    Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) override {
        return win32::type_text(text, delay_ms, clear_first, press_enter);
    }
    Json press_key_chords(const std::vector<std::string>& chords, uint64_t interval_ms) override {
        return win32::press_key_chords(chords, interval_ms);
    }
    Json clipboard_set(const std::string& text) override { return win32::clipboard_set(text); }
    Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args,
                     bool elevated, bool wait) override {
        // A step's program runs at most two minutes; its window is looked for 1.2 s.
        return win32::run_process(executable, args, std::nullopt, std::nullopt, elevated, wait, 120.0, "normal",
                                  1200);
    }

    Json capture_screenshot(const screen::ScreenshotRequest& request, session::LoadedSession& session) override {
        return screen::capture_screenshot(request, session);
    }

    const Tiers& tiers() override { return built_tiers(); }
};

}  // namespace

Desktop& live_desktop() {
    static LiveDesktop desktop;
    return desktop;
}

}  // namespace tovak::flows
