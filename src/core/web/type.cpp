// `web type`: text put into a page input with DevTools (click, clear, insert,
// Enter), else through the desktop.
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

// After a mouse click, what it focused is emptied.
constexpr const char* kClearActiveInput =
    "(() => { const el = document.activeElement; if (el && 'value' in el) { el.value = ''; "
    "el.dispatchEvent(new Event('input', {bubbles:true})); } })()";

}  // namespace

ResolvedTarget resolve_type_target(const session::LoadedSession& session, const TypeRequest& r) {
    ResolvedTarget t;
    t.locate.selector = r.selector;
    t.locate.text = r.label ? r.label : r.placeholder;
    resolve_target(session, r.target, {"aria_label", "placeholder", "text"}, t);
    return t;
}

Json cdp_type_into(uint16_t port, const OptText& tab_query, const OptText& saved, const LocateQuery& locate,
                   bool clear, const std::string& text, bool enter) {
    auto [cdp, tab] = connect_page(port, tab_query, saved);
    LocateQuery request = locate;
    request.role.reset();
    request.index = 0;
    const Json located = cdp_evaluate(cdp, locate_then_script(request, ""), false);
    const Json element = located.is_object() ? located.value("element", Json(nullptr)) : Json(nullptr);
    if (!is_found(element)) throw Error("Target input element not found in DOM");
    const double cx = number_member(element, "cx");
    const double cy = number_member(element, "cy");

    // Each step stops short when the one before opened a dialog: the page
    // takes nothing more until it is answered, and the next command says so.
    const auto blocked = [&] {
        if (cdp.pending_dialog) throw Error(dialog_error_text(*cdp.pending_dialog));
    };
    bring_to_front_unless(cdp, located);
    // A real click, so the page's own handlers run and the caret lands where
    // a user's click would put it.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        cdp_call(cdp, "Input.dispatchMouseEvent",
                 Json{{"type", type}, {"x", cx}, {"y", cy}, {"button", "left"}, {"clickCount", 1}}, kPageCallTimeout);
        blocked();
    }
    if (clear) {
        try {
            cdp_evaluate(cdp, kClearActiveInput, false);
        } catch (const Error&) {
        }
        blocked();
    }
    cdp_call(cdp, "Input.insertText", Json{{"text", text}}, kPageCallTimeout);
    if (enter) {
        blocked();
        // keydown alone fires no keypress, and a form is submitted on the
        // keypress: the char event makes it the Enter a user presses.
        const Json key{{"windowsVirtualKeyCode", 13}, {"key", "Enter"}, {"code", "Enter"}};
        const Json events[] = {{{"type", "rawKeyDown"}, {"text", "\r"}}, {{"type", "char"}, {"text", "\r"}},
                               {{"type", "keyUp"}}};
        for (const Json& event : events) {
            // An Enter that opened a dialog (a form's submit handler) has done its work.
            if (cdp.pending_dialog) break;
            Json params = key;
            params.update(event);
            cdp_call(cdp, "Input.dispatchKeyEvent", std::move(params), kPageCallTimeout);
        }
    }
    return Json{{"backend", "cdp"},
                {"method", "Input.insertText"},
                {"port", port},
                {"target_id", tab.id},
                {"typed_chars", utf8_char_count(text)},
                {"clear", clear},
                {"press_enter", enter},
                {"element", element}};
}

Json type_text(session::LoadedSession& session, const TypeRequest& r, const OsDesktop& desktop) {
    const ResolvedTarget t = resolve_type_target(session, r);
    const OptText saved = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(r.port, session.data.web_cdp_port);
    std::string reason;
    try {
        if (iequals_ascii(r.method, "os")) throw Error("forced os method");
        return cdp_type_into(port, r.tab, saved, t.locate, r.clear, r.text, r.enter);
    } catch (const Error& e) {
        if (!r.allow_fallback) throw;
        reason = e.message();
    }

    const WindowInfo window = desktop.browser_window(r.window, r.tab);
    try {
        desktop.focus(window.hwnd);
    } catch (const Error&) {
    }
    desktop.sleep_ms(80);
    if (t.locate.text) {
        try {
            Json result = desktop.uia_type(window.hwnd, *t.locate.text, r.text, r.enter);
            return Json{{"backend", "os_fallback_uia"},
                        {"fallback_used", true},
                        {"fallback_reason", reason},
                        {"window", win32::window_info_to_json(window)},
                        {"result", std::move(result)}};
        } catch (const Error&) {
        }
    }
    Json click = os_fallback_click(session, desktop, r.window, r.tab, t.locate.text, t.screen_rect, "left", false,
                                   reason);
    desktop.sleep_ms(50);
    Json typed = desktop.type_keys(r.text, 2, r.clear, r.enter);
    return Json{{"backend", "os_fallback_keyboard"},
                {"fallback_used", true},
                {"fallback_reason", reason},
                {"click", std::move(click)},
                {"typed", std::move(typed)}};
}

Json type_text(session::LoadedSession& session, const TypeRequest& r) {
    return type_text(session, r, system_os_desktop());
}

}  // namespace tovak::web
