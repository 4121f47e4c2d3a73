#pragma once
// The desktop and system changes that session undo and redo replay: persistent
// environment variables, clipboard text, window focus, show state and geometry.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "support/json.h"

namespace tovak::win32 {

// Writes a persistent environment variable (user's, or machine-wide) and
// announces the change; the running process's environment is not changed.
// Result: `name`, `value`, `scope` ("user" or "machine").
Json env_set(const std::string& name, const std::string& value, bool machine);

// Replaces the clipboard's content with Unicode text. Result: `length` (characters).
Json clipboard_set(const std::string& text);
// Empties the clipboard. Result: `cleared` true.
Json clipboard_clear();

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
