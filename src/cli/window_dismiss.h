#pragma once
// `window dismiss`: presses Escape until a dialog or menu is gone, watching the
// foreground window, then brings the target window (if any) to the front.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/records.h"

namespace tovak::cli {

// What dismissing does to the desktop. Errors of every call are dropped by the caller.
class DismissDesktop {
public:
    virtual ~DismissDesktop() = default;
    virtual void press_escape() = 0;
    virtual void sleep_ms(uint64_t ms) = 0;
    virtual std::optional<WindowInfo> foreground() = 0;
    virtual WindowInfo focus(uint64_t hwnd) = 0;
};

struct DismissOutcome {
    uint32_t escapes_sent = 0;
    std::vector<std::string> dismissed_titles;
    bool target_focused = false;
    std::optional<WindowInfo> active_window;  // the last foreground window seen, or the focused target
    bool focused_target = false;              // the final focus step brought the target forward
};

// Never fails: every error of the desktop is dropped.
DismissOutcome dismiss_windows(DismissDesktop& desktop, const std::optional<WindowInfo>& target,
                               uint32_t max_escapes, uint64_t delay_ms);

}  // namespace tovak::cli
