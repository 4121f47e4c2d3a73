#pragma once
// Window lookup used by screen capture and sys info: a handle, a title
// substring or a title filter resolved to a window record.
// (A stand-in until the shared window backend takes its place.)
#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "support/json.h"

namespace tovak::win32 {

WindowInfo resolve_capture_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                                  const std::optional<std::string>& title);
WindowInfo focus_capture_window(uint64_t hwnd);
std::optional<WindowInfo> foreground_capture_window();

}  // namespace tovak::win32
