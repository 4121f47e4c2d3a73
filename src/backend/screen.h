#pragma once
// Screen capture, displays and system information of the desktop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/records.h"
#include "support/json.h"

namespace tovak::win32 {

// One captured picture of the virtual desktop.
struct ScreenCapture {
    std::vector<uint8_t> pixels;  // width x height x 4 bytes: R, G, B, A (always 255), rows top-down
    uint32_t width = 0;
    uint32_t height = 0;
    Rect bounds;                       // the captured rectangle on the desktop
    std::optional<WindowInfo> window;  // the window whose rectangle was captured
};

// One attached display.
struct DisplayInfo {
    uint32_t index = 0;  // position in the display list
    std::string device;  // such as \\.\DISPLAY1
    int32_t x = 0;       // monitor rectangle (not the work area)
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t dpi = 96;   // effective horizontal DPI
    double scale = 1.0;  // dpi / 96 rounded to two decimals
    bool is_primary = false;
};

// Copies a rectangle of the screen: `region` when given; else the window
// named by `window`/`hwnd`/`title` (focused first with `focus`); else display
// `monitor`; else the primary display. Throws tovak::Error.
ScreenCapture capture_screen(std::optional<uint64_t> monitor, const std::optional<std::string>& window,
                             std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                             const std::optional<Rect>& region, bool focus);

// Repeated captures of one display, as capture_screen(monitor) takes them,
// for a caller that grabs many times a second (the desktop viewer): the
// pixel section is kept between grabs and the capture's buffer is refilled
// in place, so steady grabs allocate nothing. One thread at a time.
class DisplayGrabber {
public:
    explicit DisplayGrabber(std::optional<uint64_t> monitor);
    ~DisplayGrabber();
    DisplayGrabber(const DisplayGrabber&) = delete;
    DisplayGrabber& operator=(const DisplayGrabber&) = delete;
    // Fills `out` (pixels, size, bounds; no window). Throws tovak::Error.
    void grab(ScreenCapture& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Throws what capture_screen of a display (`monitor`, else the primary one)
// would throw before it captures anything: this build cannot capture the
// screen, or no display has that index. Costs nothing without `monitor`.
void check_display_capture(std::optional<uint64_t> monitor);

// The attached displays in the order the system enumerates them. Never fails.
std::vector<DisplayInfo> list_displays();

// The `sys info` object. Throws only when the platform has no desktop.
Json system_info();

// The handle of the foreground window; none when there is none.
std::optional<uint64_t> foreground_window_handle();

// The canonical absolute form of an existing file's path as the file system
// resolves it (on Windows in the plain drive form where it fits, see
// plain_drive_path); none when it cannot be resolved.
std::optional<std::string> final_path_name(const std::string& path);

// --- pure helpers (src/backend/screen_common.cpp, both builds) ---

// dpi / 96 rounded to two decimals, halves away from zero.
double dpi_scale(uint32_t dpi);
// JSON array of displays, one object with the nine DisplayInfo keys each.
Json displays_to_json(const std::vector<DisplayInfo>& displays);
// The OS name for `sys info`: the product name ("Windows" when unreadable), with
// "Windows 10 " read as "Windows 11 " from build 22000 on.
std::string long_os_name(const std::optional<std::string>& product_name,
                         const std::optional<std::string>& build_number);
// Bytes in GiB rounded to two decimals; null when not finite.
Json gib_rounded(double bytes);

}  // namespace tovak::win32
