#pragma once
// The platform-free part of top-level window handling: handle texts, the
// record's derived fields, the enumeration's skip rules and filters, the
// reading of a target text, the order in which a target window is resolved,
// and the show-state vocabulary. The Windows backend feeds these with what
// it reads from the system; tests feed them with plain records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"

namespace tovak::win32 {

// "0x" and upper-case hexadecimal without leading zeros, as handles read in messages.
std::string hwnd_text(uint64_t hwnd);
// "0x" and upper-case hexadecimal padded to at least 8 digits (the `hwnd_hex` field).
std::string hwnd_hex(uint64_t hwnd);

// "hidden" when not visible, else "minimized", "maximized" or "normal".
std::string window_state_name(bool visible, bool iconic, bool zoomed);

// Enumeration without --all: whether a window goes before its record is built
// (invisible, cloaked by the window manager, or a tool window).
bool skip_before_record(bool visible, bool cloaked, bool tool_window);
// ... and after: no width, no height, or an untitled window below 2 x 2 pixels.
bool skip_after_record(const WindowInfo& info);

struct WindowFilter {
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> process = std::nullopt;
    std::optional<uint32_t> pid = std::nullopt;
    std::optional<std::string> class_name = std::nullopt;
};

// Case-insensitive containment with full Unicode lower-casing of both sides.
bool contains_ci(std::string_view text, std::string_view filter);
// Keeps, in order, the records passing every given filter (title, process, pid, class).
std::vector<WindowInfo> filter_windows(std::vector<WindowInfo> windows, const WindowFilter& filter);

// A target text read as a window handle: trimmed, "0x"/"0X" hexadecimal (a "+"
// may follow the prefix) or plain decimal digits. None when it is neither or overflows.
std::optional<uint64_t> parse_handle_target(std::string_view target);

// What the resolution needs to know of the desktop.
class WindowSource {
public:
    virtual ~WindowSource() = default;
    // The record of a live window, none when the handle names no window.
    virtual std::optional<WindowInfo> window_info(uint64_t hwnd) = 0;
    virtual std::vector<WindowInfo> list_windows(bool include_all, const WindowFilter& filter) = 0;
    virtual std::optional<WindowInfo> foreground_window() = 0;
};

// The window a command acts on: an explicit handle, else the target text (a
// live handle, else a title substring, visible windows first), else the
// title/process/pid filters, else the live fallback window, else the
// foreground window. Throws tovak::Error when none applies.
WindowInfo resolve_target_window(WindowSource& source, const std::optional<std::string>& target,
                                 std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                                 const std::optional<std::string>& process, std::optional<uint32_t> pid,
                                 std::optional<uint64_t> fallback_hwnd);

enum class ShowCommand { Show, Hide, Restore, Minimize, Maximize, Topmost, NoTopmost };
// The show-state word in any letter case; "Unsupported window state: {}" otherwise.
ShowCommand parse_window_state(std::string_view state);

// The placement a move asks for: each absent value from the current window
// rectangle, the size at least 50 x 30.
struct Placement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
Placement plan_placement(int32_t left, int32_t top, int32_t right, int32_t bottom, std::optional<int32_t> x,
                         std::optional<int32_t> y, std::optional<int32_t> width, std::optional<int32_t> height);

}  // namespace tovak::win32
