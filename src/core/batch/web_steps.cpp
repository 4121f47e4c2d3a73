// The web.* steps of a batch: each reads its fields with the batch's readers
// and defaults and calls the handler of the matching `web` command.
#include "core/batch/batch.h"
#include "core/web/actions.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "support/error.h"

namespace tovak::batch {

namespace {

using session::LoadedSession;

std::optional<uint16_t> port_field(const Json& step) {
    const auto v = field_u64(step, "port");
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(*v & 0xFFFF);
}

std::string required(std::optional<std::string> value, const char* message) {
    if (!value) throw Error(message);
    return *value;
}

Json web_open(const Json& f, LoadedSession& s) {
    const std::string url = required(field_str(f, "url"), "Missing 'url'");
    return web::open_url(s, url, port_field(f), field_str(f, "tab"), field_bool(f, "new_tab", false),
                         field_bool(f, "wait", true), field_bool(f, "fallback", true), true);
}

Json web_tree(const Json& f, LoadedSession& s) {
    return web::element_tree(s, port_field(f), field_str(f, "tab"), field_bool(f, "all", false),
                             field_u64(f, "max").value_or(300), field_bool(f, "fallback", true),
                             field_str(f, "window"));
}

Json web_click(const Json& f, LoadedSession& s) {
    web::ClickRequest r;
    r.port = port_field(f);
    r.tab = field_str(f, "tab");
    r.target = field_str(f, "target");
    r.text = field_str(f, "text");
    r.selector = field_str(f, "selector");
    r.role = field_str(f, "role");
    r.index = field_u64(f, "index").value_or(0);
    r.button = text_or(f, "button", "left");
    r.double_click = field_bool(f, "double", false);
    r.method = text_or(f, "method", "auto");
    r.allow_fallback = field_bool(f, "fallback", true);
    r.window = field_str(f, "window");
    return web::click_element(s, r);
}

Json web_type(const Json& f, LoadedSession& s) {
    web::TypeRequest r;
    r.text = required(or_text_field(field_str(f, "value"), f), "Missing 'value' or 'text'");
    r.port = port_field(f);
    r.tab = field_str(f, "tab");
    r.target = field_str(f, "target");
    r.label = field_str(f, "label");
    r.selector = field_str(f, "selector");
    r.placeholder = field_str(f, "placeholder");
    r.clear = field_bool(f, "clear", false);
    r.enter = field_bool(f, "press_enter", false);
    r.method = text_or(f, "method", "auto");
    r.allow_fallback = field_bool(f, "fallback", true);
    r.window = field_str(f, "window");
    return web::type_text(s, r);
}

Json web_select(const Json& f, LoadedSession& s) {
    auto target = field_str(f, "target");
    if (!target) target = field_str(f, "selector");
    const std::string t = required(target, "Missing 'target' or 'selector'");
    const std::string value = required(field_str(f, "value"), "Missing 'value'");
    return web::select_option(s, t, value, port_field(f), field_str(f, "tab"));
}

Json web_wait(const Json& f, LoadedSession& s) {
    web::WaitRequest r;
    r.port = port_field(f);
    r.tab = field_str(f, "tab");
    r.text = field_str(f, "text");
    r.selector = field_str(f, "selector");
    r.gone = field_bool(f, "gone", false);
    r.click = field_bool(f, "then_click", false);
    r.timeout_ms = field_timeout(f, 15000);
    r.interval_ms = field_u64(f, "interval_ms").value_or(200);
    r.allow_fallback = field_bool(f, "fallback", true);
    r.window = field_str(f, "window");
    return web::wait_for(s, r);
}

Json web_eval(const Json& f, LoadedSession& s) {
    const std::string expression = required(or_script_field(field_str(f, "expression"), f), "Missing 'expression'");
    return web::eval_js(s, expression, port_field(f), field_str(f, "tab"));
}

Json web_show(const Json& f, LoadedSession& s) {
    return web::set_browser_visibility(s, "show", port_field(f), field_str(f, "url"), field_str(f, "browser"),
                                       std::nullopt, field_bool(f, "no_sandbox", false));
}

Json web_hide(const Json& f, LoadedSession& s) {
    return web::set_browser_visibility(s, "hide", port_field(f), std::nullopt, field_str(f, "browser"), std::nullopt,
                                       field_bool(f, "no_sandbox", false));
}

Json web_visible(const Json& f, LoadedSession& s) {
    const std::string mode = text_or(f, "mode", "toggle");
    return web::set_browser_visibility(s, mode, port_field(f), field_str(f, "url"), field_str(f, "browser"),
                                       std::nullopt, field_bool(f, "no_sandbox", false));
}

}  // namespace

Json execute_web_step(std::string_view op, const Json& step, LoadedSession& session) {
    static const struct {
        std::string_view op;
        Json (*run)(const Json&, LoadedSession&);
    } kWebSteps[] = {
        {"web.open", web_open},     {"web.tree", web_tree}, {"web.click", web_click}, {"web.type", web_type},
        {"web.select", web_select}, {"web.wait", web_wait}, {"web.eval", web_eval},   {"web.show", web_show},
        {"web.hide", web_hide},     {"web.visible", web_visible},
    };
    for (const auto& e : kWebSteps)
        if (e.op == op) return e.run(step, session);
    throw Error("Unhandled op '" + std::string(op) + "'");
}

}  // namespace tovak::batch
