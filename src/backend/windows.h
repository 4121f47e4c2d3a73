#pragma once
// Top-level windows: records, enumeration, target resolution, focus,
// placement, show state and closing. Implemented by win32/windows.cpp; the
// linux build answers "Window management requires Windows".
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/window_core.h"
#include "backend/records.h"
#include "support/json.h"

namespace tovak::win32 {

// Process id -> executable file name, filled while records are built, so one
// operation opens each process at most once. Empty names are kept too.
using ProcessNameCache = std::unordered_map<uint32_t, std::string>;

// The record of one window; none when the handle names no window.
// `foreground_hwnd` only decides `is_foreground`.
std::optional<WindowInfo> window_info(uint64_t hwnd, uint64_t foreground_hwnd, ProcessNameCache& cache);

// Top-level windows in Z order (topmost first). Without `include_all`
// invisible, cloaked, tool and empty windows are left out. Filters: title,
// process name and class name as case-insensitive substrings, pid exact.
std::vector<WindowInfo> list_windows(bool include_all, const std::optional<std::string>& title_filter,
                                     const std::optional<std::string>& process_filter,
                                     std::optional<uint32_t> pid_filter,
                                     const std::optional<std::string>& class_filter);

// The foreground window's record; none when there is no foreground window.
std::optional<WindowInfo> foreground_window();

// The window a command acts on (order of precedence in window_core.h).
WindowInfo resolve_target_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                 const std::optional<std::string>& title, const std::optional<std::string>& process,
                                 std::optional<uint32_t> pid, std::optional<uint64_t> fallback_hwnd);

// Restores the window if minimized and brings it to the foreground; returns
// its fresh record (`is_foreground` tells whether that worked).
// "Invalid HWND 0x{}", "Window 0x{} vanished during focus".
WindowInfo focus_window(uint64_t hwnd);

// Restores the window, then moves and sizes it without activating it; absent
// values keep the current ones; width at least 50, height at least 30.
// "Invalid HWND 0x{}", "SetWindowPos failed", "Window 0x{} not found".
WindowInfo set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                               std::optional<int32_t> width, std::optional<int32_t> height);

// show, hide/hidden, normal/restore, minimize/minimized, maximize/maximized,
// topmost, notopmost (any letter case); else "Unsupported window state: {}".
WindowInfo set_window_state(uint64_t hwnd, const std::string& state);

// What a click at a screen point would reach when that is a window of another
// program than `hwnd`'s: neither inside `hwnd`'s top-level window nor of its
// process. Answers that window's title and process name ("'Title' (app.exe)"),
// or none (the point reaches the window's own program, or nothing can be told).
std::optional<std::string> other_program_at(int32_t x, int32_t y, uint64_t hwnd);

// Posts WM_CLOSE, or with `force` ends the owning process with taskkill.
// Result: `hwnd`, `hwnd_hex`, `method` ("WM_CLOSE" or "taskkill_force") and,
// when forced, `pid`. "Invalid HWND 0x{}".
Json close_window(uint64_t hwnd, bool force);

}  // namespace tovak::win32
