#pragma once
// The desktop as the automation flows (waits, batch steps, preview bundles)
// see it: the clock, windows, processes, input, clipboard, screenshots and the
// accessibility and OCR tiers. The live desktop forwards to the backend; tests
// script a fake.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/records.h"
#include "core/screen/screenshot.h"
#include "core/session/session.h"
#include "core/wait/tiers.h"
#include "support/json.h"

namespace tovak::flows {

// One row of the process table.
struct ProcessRow {
    uint32_t pid = 0;
    std::string name;  // executable file name as the table gives it
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // A monotonic clock reading and a sleep of the calling thread.
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // Visible top-level windows, topmost first, filtered by title and process
    // name (case-insensitive substrings). May throw.
    virtual std::vector<WindowInfo> list_windows(const std::optional<std::string>& title,
                                                 const std::optional<std::string>& process) = 0;
    virtual std::optional<WindowInfo> foreground_window() = 0;
    // The window a step names, without a fallback handle.
    virtual WindowInfo resolve_target_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                             const std::optional<std::string>& title,
                                             const std::optional<std::string>& process,
                                             std::optional<uint32_t> pid) = 0;
    virtual WindowInfo focus_window(uint64_t hwnd) = 0;
    virtual WindowInfo set_window_state(uint64_t hwnd, const std::string& state) = 0;
    virtual WindowInfo set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                                           std::optional<int32_t> width, std::optional<int32_t> height) = 0;
    virtual Json close_window(uint64_t hwnd, bool force) = 0;

    virtual std::vector<ProcessRow> process_table() = 0;

    // Fails, naming the `web` command to use, when the page element `ref` (an
    // `@wN` ref) is not shown on this desktop: its point holds something else.
    virtual void check_page_point(const session::LoadedSession& session, const std::string& ref) = 0;
    virtual Json mouse_move(int32_t x, int32_t y, uint64_t duration_ms) = 0;
    virtual Json mouse_click(std::optional<int32_t> x, std::optional<int32_t> y, const std::string& button,
                             uint32_t count) = 0;
    virtual Json mouse_drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& button,
                            uint64_t duration_ms) = 0;
    virtual Json mouse_scroll(int32_t clicks, bool horizontal, std::optional<int32_t> x,
                              std::optional<int32_t> y) = 0;
    virtual Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) = 0;
    virtual Json press_key_chords(const std::vector<std::string>& chords, uint64_t interval_ms) = 0;
    virtual Json clipboard_set(const std::string& text) = 0;
    virtual Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args,
                             bool elevated, bool wait) = 0;

    virtual Json capture_screenshot(const screen::ScreenshotRequest& request, session::LoadedSession& session) = 0;

    virtual const Tiers& tiers() = 0;
};

// The desktop this program runs on.
Desktop& live_desktop();

}  // namespace tovak::flows
