#pragma once
// A small top-level window listing for the process commands: the visible
// top-level windows in Z order (topmost first) and their descriptions.
#include <windows.h>

#include <optional>
#include <vector>

#include "core/records.h"

namespace tovak::win32_apps {

// The visible top-level windows, topmost first; nothing when enumeration fails.
std::optional<std::vector<HWND>> visible_top_windows();

WindowInfo describe_top_window(HWND hwnd);

}  // namespace tovak::win32_apps
