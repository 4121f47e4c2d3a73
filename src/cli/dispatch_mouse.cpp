#include "backend/input.h"
#include "cli/dispatch.h"
#include "cli/grammar_mouse.h"
#include "cli/overloaded.h"
#include "core/session/session.h"
#include "core/web/browser.h"

namespace tovak::cli {

namespace {

// A click at a point given as "x y", "x,y" or a ref, with a fixed button and count.
Json click_at(const session::LoadedSession& session, const std::string& x_or_ref, std::optional<int32_t> y,
              const std::string& button, uint32_t count, const std::vector<std::string>& modifiers,
              uint64_t duration_ms) {
    session::ResolvedPoint p = session::resolve_point(session, x_or_ref, y);
    if (p.web) web::require_ref_on_desktop(session, x_or_ref);
    return win32::mouse_click(p.x, p.y, button, count, modifiers, duration_ms);
}

}  // namespace

Json dispatch_mouse(MouseCommand& cmd, session::LoadedSession& session) {
    return std::visit(
        Overloaded{
            [&](const MouseCommand::Pos&) {
                input::Point p = win32::cursor_position();
                return Json{{"x", p.x}, {"y", p.y}};
            },
            [&](const MouseCommand::Move& c) { return win32::mouse_move(c.x, c.y, c.duration_ms, c.relative); },
            [&](const MouseCommand::Click& c) {
                return click_at(session, c.x_or_ref, c.y, c.button, c.count, c.modifiers, c.duration_ms);
            },
            [&](const MouseCommand::RightClick& c) { return click_at(session, c.x_or_ref, c.y, "right", 1, {}, 0); },
            [&](const MouseCommand::DoubleClick& c) { return click_at(session, c.x_or_ref, c.y, "left", 2, {}, 0); },
            [&](const MouseCommand::MiddleClick& c) { return click_at(session, c.x_or_ref, c.y, "middle", 1, {}, 0); },
            [&](const MouseCommand::Down& c) { return win32::mouse_down(c.button, c.x, c.y); },
            [&](const MouseCommand::Up& c) { return win32::mouse_up(c.button, c.x, c.y); },
            [&](const MouseCommand::Drag& c) {
                return win32::mouse_drag(c.x1, c.y1, c.x2, c.y2, c.button, c.duration_ms);
            },
            [&](const MouseCommand::Scroll& c) { return win32::mouse_scroll(c.clicks, c.horizontal, c.x, c.y); },
        },
        cmd.value);
}

}  // namespace tovak::cli
