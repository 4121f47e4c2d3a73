#include "cli/dispatch.h"
#include "cli/grammar_web.h"
#include "cli/overloaded.h"
#include "core/view/cdp_live.h"
#include "core/web/actions.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "core/web/pages.h"
#include "core/web/prefetch.h"
#include "support/error.h"

#include <iterator>
#include <variant>

namespace tovak::cli {

Json dispatch_web(WebCommand& cmd, session::LoadedSession& session) {
    using W = WebCommand;
    const std::optional<uint16_t> saved_port = session.data.web_cdp_port;
    return std::visit(
        Overloaded{
            [&](const W::Launch& c) {
                return web::launch_browser(session, c.url, c.port, c.headless && !c.visible, c.browser, c.profile_dir,
                                           c.no_sandbox);
            },
            [&](const W::Show& c) {
                return web::set_browser_visibility(session, "show", c.port, c.url, c.browser, c.profile_dir,
                                                   c.no_sandbox);
            },
            [&](const W::Hide& c) {
                return web::set_browser_visibility(session, "hide", c.port, std::nullopt, c.browser, c.profile_dir,
                                                   c.no_sandbox);
            },
            [&](const W::Visible& c) {
                return web::set_browser_visibility(session, c.mode, c.port, c.url, c.browser, c.profile_dir,
                                                   c.no_sandbox);
            },
            [&](const W::Status& c) { return web::browser_status(c.port, saved_port); },
            [&](const W::Tabs& c) { return web::tabs_report(c.port, saved_port); },
            [&](const W::Open& c) {
                return web::open_url(session, c.url, c.port, c.tab, c.new_tab, !c.no_wait, !c.no_fallback,
                                     !c.no_reuse);
            },
            [&](const W::Back& c) { return web::navigate_history(session, "back", c.port, c.tab); },
            [&](const W::Forward& c) { return web::navigate_history(session, "forward", c.port, c.tab); },
            [&](const W::Reload& c) { return web::reload_tab(session, c.port, c.tab, c.ignore_cache); },
            [&](const W::CloseTab& c) { return web::close_tab(session, c.port, c.tab); },
            [&](const W::Tree& c) {
                return web::element_tree(session, c.port, c.tab, c.all, c.max, !c.no_fallback, c.window);
            },
            [&](const W::Text& c) {
                return web::page_text(session, c.port, c.tab, c.selector, !c.no_fallback, c.window);
            },
            [&](const W::Find& c) { return web::find_elements(session, c.port, c.tab, c.text, c.selector, c.role); },
            [&](const W::Scroll& c) {
                return web::scroll_page(session, c.direction, c.amount, c.selector, c.port, c.tab, !c.no_fallback,
                                        c.window);
            },
            [&](const W::Eval& c) { return web::eval_js(session, c.expression, c.port, c.tab); },
            [&](const W::Click& c) {
                web::ClickRequest r;
                r.port = c.port;
                r.tab = c.tab;
                r.target = c.target;
                r.text = c.text;
                r.selector = c.selector;
                r.role = c.role;
                r.index = c.index;
                r.button = c.button;
                r.double_click = c.double_;
                r.method = c.method;
                r.allow_fallback = !c.no_fallback;
                r.window = c.window;
                return web::click_element(session, r);
            },
            [&](const W::Type& c) {
                web::TypeRequest r;
                r.port = c.port;
                r.tab = c.tab;
                // One positional is the text; with two the first names the input.
                if (c.text_arg) {
                    r.target = c.target_or_text;
                    r.text = *c.text_arg;
                } else {
                    r.text = c.target_or_text;
                }
                r.label = c.label;
                r.selector = c.selector;
                r.placeholder = c.placeholder;
                r.clear = c.clear;
                r.enter = c.enter;
                r.method = c.method;
                r.allow_fallback = !c.no_fallback;
                r.window = c.window;
                return web::type_text(session, r);
            },
            [&](const W::Wait& c) {
                web::WaitRequest r;
                r.port = c.port;
                r.tab = c.tab;
                r.text = c.text;
                r.selector = c.selector;
                r.gone = c.gone;
                r.click = c.click;
                r.timeout_ms = c.timeout_ms;
                r.interval_ms = c.interval_ms;
                r.allow_fallback = !c.no_fallback;
                r.window = c.window;
                return web::wait_for(session, r);
            },
            [&](const W::Batch& c) { return web::run_web_batch(session, c.steps, c.port, c.tab); },
            [&](const W::Select& c) { return web::select_option(session, c.target, c.value, c.port, c.tab); },
            [&](const W::Dialog& c) { return web::handle_dialog(session, c.action, c.text, c.port, c.tab); },
            [&](const W::Upload& c) { return web::upload_files(session, c.target, c.files, c.port, c.tab); },
            [&](const W::Screenshot& c) {
                return web::take_screenshot(session, c.output, c.port, c.tab, c.full_page, !c.no_fallback, c.window);
            },
            [&](const W::Stream& c) -> Json {
                view::serve_cdp_live_viewer(web::resolve_cdp_port(c.cdp_port, saved_port), c.tab, c.bind, c.port,
                                            c.fps, c.quality, c.token, c.no_auth);
            },
        },
        cmd.value);
}

}  // namespace tovak::cli
