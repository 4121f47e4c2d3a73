// `web click`: one page element clicked with DevTools mouse events (or its
// own click() for the "dom" method), else through the desktop.
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

struct Button {
    const char* name;
    int mask;
};

Button map_button(const std::string& button) {
    const std::string b = to_lower_unicode(button);
    if (b == "middle" || b == "m") return {"middle", 4};
    if (b == "right" || b == "r") return {"right", 2};
    return {"left", 1};
}

}  // namespace

void click_at(CdpSession& cdp, double x, double y, const std::string& button, bool double_click) {
    const Button b = map_button(button);
    const int clicks = double_click ? 2 : 1;
    cdp_call(cdp, "Input.dispatchMouseEvent", Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}}, kPageCallTimeout);
    // The pointer coming over the point opened a dialog: the press never
    // reached the page, so nothing was clicked.
    if (cdp.pending_dialog) throw Error(dialog_error_text(*cdp.pending_dialog));
    cdp_call(cdp, "Input.dispatchMouseEvent",
             Json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", b.name}, {"buttons", b.mask},
                  {"clickCount", clicks}},
             kPageCallTimeout);
    // A press that opens a dialog leaves the page blocked: the click is done.
    if (!cdp.pending_dialog) {
        cdp_call(cdp, "Input.dispatchMouseEvent",
                 Json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", b.name}, {"buttons", 0},
                      {"clickCount", clicks}},
                 kPageCallTimeout);
    }
}

ResolvedTarget resolve_click_target(const session::LoadedSession& session, const ClickRequest& r) {
    ResolvedTarget t;
    t.locate.selector = r.selector;
    t.locate.text = r.text;
    t.locate.role = r.role;
    t.locate.index = r.index;
    resolve_target(session, r.target, {"text"}, t);
    return t;
}

Json cdp_click(uint16_t port, const OptText& tab_query, const OptText& saved, const LocateQuery& locate,
               const std::string& method, bool double_click, const std::string& button,
               const std::optional<Json>& stored_ref) {
    auto [cdp, tab] = connect_page(port, tab_query, saved);
    const bool dom = iequals_ascii(method, "dom") && !double_click && iequals_ascii(button, "left");
    // Locating, and for the "dom" method the click itself, take one evaluation.
    const Json located =
        evaluate_with_selector(cdp, locate_then_script(locate, dom ? kClickAtCentre : ""), locate.selector);
    const Json element = located.is_object() ? located.value("element", Json(nullptr)) : Json(nullptr);
    if (!is_found(element)) throw_not_found("Target element not found in DOM", element, locate, stored_ref);
    // The pointer would press whatever lies on top: a banner, a dialog of the page.
    throw_if_covered(located, "nothing was clicked");

    if (dom) {
        const auto clicked = located.find("clicked");
        if (!(clicked != located.end() && clicked->is_boolean() && clicked->get<bool>())) {
            throw Error("DOM element.click() could not find element at point");
        }
        return Json{{"backend", "cdp"}, {"method", "dom_click"}, {"port", port}, {"target_id", tab.id},
                    {"element", element}};
    }

    bring_to_front_unless(cdp, located);
    click_at(cdp, number_member(element, "cx"), number_member(element, "cy"), button, double_click);
    return Json{{"backend", "cdp"},
                {"method", "Input.dispatchMouseEvent"},
                {"port", port},
                {"target_id", tab.id},
                {"button", map_button(button).name},
                {"double", double_click},
                {"element", element},
                {"stored_ref", stored_ref ? *stored_ref : Json(nullptr)}};
}

Json click_element(session::LoadedSession& session, const ClickRequest& r, const OsDesktop& desktop) {
    const ResolvedTarget t = resolve_click_target(session, r);
    const OptText saved = session.data.web_target_id;
    const uint16_t port = resolve_cdp_port(r.port, session.data.web_cdp_port);
    if (iequals_ascii(r.method, "os")) {
        return os_fallback_click(session, desktop, r.window, r.tab, t.locate.text, t.screen_rect, r.button,
                                 r.double_click, "forced os method");
    }
    try {
        return cdp_click(port, r.tab, saved, t.locate, r.method, r.double_click, r.button, t.stored_ref);
    } catch (const PageRefusal&) {
        throw;
    } catch (const Error& e) {
        if (!r.allow_fallback) throw;
        const OptText text = t.locate.text ? t.locate.text : r.target;
        return after_devtools_failed(e, [&] {
            return os_fallback_click(session, desktop, r.window, r.tab, text, t.screen_rect, r.button,
                                     r.double_click, e.message());
        });
    }
}

Json click_element(session::LoadedSession& session, const ClickRequest& r) {
    return click_element(session, r, system_os_desktop());
}

}  // namespace tovak::web
