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
                previous = desktop.focus(target->hwnd);
                out.target_focused = true;
                out.focused_target = true;
            } catch (const std::exception&) {
                out.target_focused = false;
            }
        }
    }
    out.active_window = previous;
    return out;
}

}  // namespace tovak::cli
