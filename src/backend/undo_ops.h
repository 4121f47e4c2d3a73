#pragma once
// The desktop and system changes that session undo and redo replay: persistent
// environment variables, clipboard text, window focus, show state and geometry.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/clipboard.h"  // clipboard_set, clipboard_clear
#include "backend/registry.h"   // env_set
#include "core/records.h"
#include "support/json.h"

namespace tovak::win32 {

// Restores the window if minimized and brings it to the foreground.
// "Invalid HWND 0x{}", "Window 0x{} vanished during focus".
WindowInfo focus_window(uint64_t hwnd);

// show, hide/hidden, normal/restore, minimize/minimized, maximize/maximized,
// topmost, notopmost; else "Unsupported window state: {}".
WindowInfo set_window_state(uint64_t hwnd, const std::string& state);

// Restores the window, then moves and sizes it without activating it; absent
// values keep the current ones; width at least 50, height at least 30.
WindowInfo set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                               std::optional<int32_t> width, std::optional<int32_t> height);

}  // namespace tovak::win32
