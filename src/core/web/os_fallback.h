#pragma once
// The desktop route for page actions when the DevTools route fails: the
// browser's window, UI Automation by name, OCR, and plain mouse and keyboard.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/ocr/ocr.h"
#include "backend/records.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::web {

// What the fallbacks use of the desktop; tests script a fake one.
struct OsDesktop {
    // find_browser_window (its error when there is no browser window).
    std::function<WindowInfo(const std::optional<std::string>& window, const std::optional<std::string>& tab)>
        browser_window;
    // Focus; failures are the caller's to ignore.
    std::function<void(uint64_t hwnd)> focus;
    std::function<void(uint32_t ms)> sleep_ms;
    // UI Automation by element name in the window, method "auto"; throws when nothing is clicked.
    std::function<Json(uint64_t hwnd, const std::string& name, const std::string& button, bool double_click)>
        uia_click;
    std::function<Json(uint64_t hwnd, const std::string& name, const std::string& text, bool press_enter)> uia_type;
    std::function<Json(session::LoadedSession& session, const ocr::FindOptions& options)> ocr_find;
    // win32::other_program_at: the window of another program on top at a screen
    // point of the browser window `hwnd`, which a click there would reach instead.
    std::function<std::optional<std::string>(int32_t x, int32_t y, uint64_t hwnd)> other_program_at;
    // A click at a screen point with the window-message fallback allowed.
    std::function<Json(int32_t x, int32_t y, const std::string& button, uint32_t count, uint64_t hwnd)> mouse_click;
    // Synthetic keystrokes.
    std::function<Json(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter)> type_keys;
};

// The desktop of this machine.
const OsDesktop& system_os_desktop();

// The error that ends a desktop route at an element UI Automation found
// disabled (ui::DisabledElement `refusal`): OCR would click its text and
// keystrokes would go elsewhere, with nothing done to the element.
Error stopped_at_disabled(const std::string& reason, const Error& refusal);

// The click chain: UI Automation by `text`, then OCR for `text` (its result
// ends the chain whether or not it clicked), then the mouse at the centre of
// `rect` unless another program's window is on top there. An element UI
// Automation finds disabled ends the chain (stopped_at_disabled). "CDP
// unavailable/unmatched (<reason>) and no OS UIA, OCR, or screen coordinate
// fallback succeeded" when none of them applies.
Json os_fallback_click(session::LoadedSession& session, const OsDesktop& desktop,
                       const std::optional<std::string>& window, const std::optional<std::string>& tab,
                       const std::optional<std::string>& text, const std::optional<Rect>& rect,
                       const std::string& button, bool double_click, const std::string& reason);

}  // namespace tovak::web
