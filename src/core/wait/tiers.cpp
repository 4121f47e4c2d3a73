// The accessibility and OCR tiers of this program, as the waits, the batch
// steps and the preview bundles call them: each entry forwards to the same
// handler that the `ui` and `ocr` commands use.
#include "core/wait/tiers.h"

#include "core/ocr/ocr.h"
#include "core/ui/commands.h"

namespace tovak::flows {

namespace {

ocr::CaptureTarget capture_target(const WindowFilter& w, const std::optional<std::string>& region) {
    return {std::nullopt, w.window, w.hwnd, w.title, region};
}

Json tree(Session* session, const UiTreeQuery& q) {
    return ui::ui_tree(ui::system_desktop(), session, q.window.window, q.window.hwnd, q.window.title, std::nullopt,
                       std::nullopt, {q.depth, q.max_elements, q.interactive_only, q.include_offscreen});
}

Json find(Session& session, const UiFindQuery& q) {
    const UiCriteria& c = q.criteria;
    return ui::ui_find(ui::system_desktop(), session, c.name, c.control_type, c.auto_id, c.class_name, q.enabled_only,
                       q.window.window, q.window.hwnd, q.window.title, q.depth);
}

Json click(Session& session, const UiClickRequest& r) {
    const UiCriteria& c = r.criteria;
    return ui::ui_click(ui::system_desktop(), session, c.target, c.name, c.control_type, c.auto_id, c.class_name,
                        r.index, r.window.window, r.window.hwnd, r.window.title, r.method, r.button, r.double_click);
}

Json type(Session& session, const UiTypeRequest& r) {
    const UiCriteria& c = r.criteria;
    return ui::ui_type(ui::system_desktop(), r.text, session, c.target, c.name, c.control_type, c.auto_id, 0,
                       r.window.window, r.window.hwnd, r.window.title, r.method, r.press_enter);
}

Json toggle(Session& session, const UiToggleRequest& r) {
    const UiCriteria& c = r.criteria;
    return ui::toggle_element(ui::system_desktop(), r.state, session, c.target, c.name, std::nullopt, c.auto_id, 0,
                              r.window.window, r.window.hwnd, r.window.title);
}

Json select(Session& session, const UiSelectRequest& r) {
    const UiCriteria& c = r.criteria;
    return ui::select_item(ui::system_desktop(), r.item, session, c.target, c.name, c.auto_id, r.window.window,
                           r.window.hwnd, r.window.title);
}

Json scroll(Session& session, const UiScrollRequest& r) {
    const UiCriteria& c = r.criteria;
    return ui::ui_scroll(ui::system_desktop(), r.direction, r.clicks, session, c.target, c.name, r.window.window,
                         r.window.hwnd, r.window.title);
}

Json read(Session& session, const OcrReadRequest& r) {
    ocr::ReadOptions o;
    o.target = capture_target(r.window, r.region);
    o.focus = r.focus;
    o.dark = r.force_dark;
    o.no_cache = !r.allow_cache;
    return ocr::ocr_read(&session, o, ocr::system_desktop());
}

Json find_text(Session& session, const OcrFindRequest& r) {
    ocr::FindOptions o;
    o.query = r.query;
    o.target = capture_target(r.window, r.region);
    o.click = r.click;
    o.double_click = r.double_click;
    o.right = r.right_click;
    o.index = r.index;
    o.dark = r.force_dark;
    o.escape_on_miss = r.escape_on_miss;
    o.no_cache = !r.allow_cache;
    return ocr::ocr_find(session, o, ocr::system_desktop());
}

}  // namespace

const Tiers& built_tiers() {
    static const Tiers tiers{
        .ui_tree = tree,
        .ui_find = find,
        .ui_click = click,
        .ui_type = type,
        .ui_toggle = toggle,
        .ui_select = select,
        .ui_scroll = scroll,
        .ocr_read = read,
        .ocr_find = find_text,
    };
    return tiers;
}

}  // namespace tovak::flows
