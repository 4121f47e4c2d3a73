#include "cli/window_dismiss.h"

#include <exception>

namespace tovak::cli {

namespace {

std::optional<WindowInfo> foreground_or_none(DismissDesktop& desktop) {
    try {
        return desktop.foreground();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Up to two seconds for a focused window to reach the foreground (another
// program takes it when its thread gets to it, which a busy machine delays).
constexpr int kForegroundPolls = 40;
constexpr uint64_t kForegroundPollMs = 50;

bool same_window(const std::optional<WindowInfo>& a, const std::optional<WindowInfo>& b) {
    return a && b && a->hwnd == b->hwnd;
}

}  // namespace

DismissOutcome dismiss_windows(DismissDesktop& desktop, const std::optional<WindowInfo>& target,
                               uint32_t max_escapes, uint64_t delay_ms) {
    DismissOutcome out;
    std::optional<WindowInfo> previous = foreground_or_none(desktop);
    out.escapes_sent = max_escapes;
    for (uint32_t attempt = 1; attempt <= max_escapes; ++attempt) {
        try {
            desktop.press_escape();
        } catch (const std::exception&) {
        }
        desktop.sleep_ms(delay_ms);
        std::optional<WindowInfo> current = foreground_or_none(desktop);
        if (previous && current && previous->hwnd != current->hwnd) out.dismissed_titles.push_back(previous->title);
        bool done = target ? (current && current->hwnd == target->hwnd)
                           : ((!previous && !current) || same_window(previous, current));
        previous = current;
        if (done) {
            out.escapes_sent = attempt;
            break;
        }
    }
    if (target) {
        if (previous && previous->hwnd == target->hwnd) {
            out.target_focused = true;
        } else {
            try {
                // The focus answers the window's record whether or not the
                // system let it come to the foreground, which another program's
                // window may reach a moment later.
                WindowInfo focused = desktop.focus(target->hwnd);
                std::optional<WindowInfo> now = focused;
                bool forward = focused.is_foreground;
                for (int i = 0; i < kForegroundPolls && !forward; ++i) {
                    desktop.sleep_ms(kForegroundPollMs);
                    now = foreground_or_none(desktop);
                    forward = now && now->hwnd == target->hwnd;
                }
                out.target_focused = out.focused_target = forward;
                previous = now;
            } catch (const std::exception&) {
                out.target_focused = false;
            }
        }
    }
    out.active_window = previous;
    return out;
}

}  // namespace tovak::cli
