// The desktop route of the page actions.
#include "core/web/os_fallback.h"

#include <chrono>
#include <thread>

#include "backend/input.h"
#include "backend/windows.h"
#include "core/ui/commands.h"
#include "core/web/browser.h"
#include "core/web/pages.h"
#include "support/error.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

ui::ElementQuery by_name(const std::string& name) {
    ui::ElementQuery q;
    q.name = name;
    return q;
}

OsDesktop make_system_desktop() {
    OsDesktop d;
    d.browser_window = [](const std::optional<std::string>& window, const std::optional<std::string>& tab) {
        return find_browser_window(window, tab);
    };
    d.focus = [](uint64_t hwnd) { win32::focus_window(hwnd); };
    d.sleep_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    d.uia_click = [](uint64_t hwnd, const std::string& name, const std::string& button, bool double_click) {
        return ui::click_element(ui::system_desktop(), hwnd, by_name(name), "auto", button, double_click);
    };
    d.uia_type = [](uint64_t hwnd, const std::string& name, const std::string& text, bool press_enter) {
        return ui::type_into_element(ui::system_desktop(), text, hwnd, by_name(name), "auto", press_enter);
    };
    d.ocr_find = [](session::LoadedSession& session, const ocr::FindOptions& options) {
        return ocr::ocr_find(session, options, ocr::system_desktop());
    };
    d.other_program_at = [](int32_t x, int32_t y, uint64_t hwnd) { return win32::other_program_at(x, y, hwnd); };
    d.mouse_click = [](int32_t x, int32_t y, const std::string& button, uint32_t count, uint64_t hwnd) {
        return win32::click_with_post_message_fallback(x, y, button, count, true, hwnd);
    };
    d.type_keys = [](const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) {
        return win32::type_text(text, delay_ms, clear_first, press_enter);
    };
    return d;
}

}  // namespace

Error stopped_at_disabled(const std::string& reason, const Error& refusal) {
    return Error("CDP unavailable/unmatched (" + reason + "), and the desktop route stopped: " + refusal.message());
}

const OsDesktop& system_os_desktop() {
    static const OsDesktop desktop = make_system_desktop();
    return desktop;
}

Json os_fallback_click(session::LoadedSession& session, const OsDesktop& desktop,
                       const std::optional<std::string>& window_query, const std::optional<std::string>& tab,
                       const std::optional<std::string>& text, const std::optional<Rect>& rect,
                       const std::string& button, bool double_click, const std::string& reason) {
    const WindowInfo window = desktop.browser_window(window_query, tab);
    try {
        desktop.focus(window.hwnd);
    } catch (const Error&) {
    }
    desktop.sleep_ms(80);

    if (text && !is_blank(*text)) {
        try {
            Json result = desktop.uia_click(window.hwnd, *text, button, double_click);
            Json out = fallback_result("os_fallback_uia", Error(reason), window);
            out["result"] = std::move(result);
            return out;
        } catch (const ui::DisabledElement& e) {
            throw stopped_at_disabled(reason, e);
        } catch (const Error&) {
        }
        ocr::FindOptions find;
        find.query = *text;
        find.target.hwnd = window.hwnd;
        find.click = true;
        find.double_click = double_click;
        find.right = iequals_ascii(button, "right");
        // A search that found nothing to click clicked nothing (`clicked` holds
        // the click made, else null): the chain goes on.
        try {
            Json result = desktop.ocr_find(session, find);
            if (member_or_null(result, "clicked").is_object()) {
                Json out = fallback_result("os_fallback_ocr", Error(reason), window);
                out["result"] = std::move(result);
                return out;
            }
        } catch (const Error&) {
        }
    }
    if (rect) {
        // The stored rectangle is only a place on the screen; the mouse acts on
        // whatever window is on top of it.
        if (auto other = desktop.other_program_at(rect->center_x, rect->center_y, window.hwnd))
            throw Error("CDP unavailable/unmatched (" + reason + "), and the element's screen rectangle was not clicked: " +
                        ui::centre_covered(rect->center_x, rect->center_y, *other) + "; nothing was clicked");
        Json mouse = desktop.mouse_click(rect->center_x, rect->center_y, button, double_click ? 2 : 1, window.hwnd);
        Json out = fallback_result("os_fallback_mouse", Error(reason), window);
        out["screen_rect"] = win32::rect_to_json(*rect);
        out["mouse"] = std::move(mouse);
        return out;
    }
    throw Error("CDP unavailable/unmatched (" + reason +
                ") and no OS UIA, OCR, or screen coordinate fallback succeeded");
}

}  // namespace tovak::web
