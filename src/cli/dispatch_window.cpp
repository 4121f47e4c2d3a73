#include <chrono>
#include <thread>

#include "backend/input.h"
#include "backend/windows.h"
#include "cli/dispatch.h"
#include "cli/grammar_window.h"
#include "cli/overloaded.h"
#include "cli/window_dismiss.h"
#include "backend/records.h"
#include "core/session/session.h"
#include "support/error.h"

namespace tovak::cli {

namespace {

WindowInfo resolve(const std::optional<std::string>& target, const WinFilterArgs& f,
                   const session::LoadedSession& session) {
    return win32::resolve_target_window(target, f.hwnd, f.title, f.process, f.pid, session.data.active_hwnd);
}

// Records a focused window as the session's active window; the runner saves the
// session once after the command.
void remember_window(session::LoadedSession& session, const WindowInfo& w) {
    session::set_active_window(session, w.hwnd, w.title);
}

class LiveDesktop final : public DismissDesktop {
public:
    void press_escape() override { win32::press_key_chords({"escape"}, 30); }
    void sleep_ms(uint64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::optional<WindowInfo> foreground() override { return win32::foreground_window(); }
    WindowInfo focus(uint64_t hwnd) override { return win32::focus_window(hwnd); }
};

Json dismiss(const WindowCommand::Dismiss& c, session::LoadedSession& session) {
    std::optional<WindowInfo> target;
    if (c.target || c.filter.hwnd || c.filter.title || c.filter.process || c.filter.pid) {
        try {
            target = resolve(c.target, c.filter, session);
        } catch (const Error&) {
            // a target that cannot be found is dismissed without one
        }
    }
    LiveDesktop desktop;
    DismissOutcome o = dismiss_windows(desktop, target, c.max_escapes, c.delay_ms);
    if (o.focused_target && o.active_window) remember_window(session, *o.active_window);
    return Json{{"escapes_sent", o.escapes_sent},
                {"dismissed_titles", o.dismissed_titles},
                {"target_focused", o.target_focused},
                {"active_window", o.active_window ? win32::window_info_to_json(*o.active_window) : Json(nullptr)}};
}

// The six show-state subcommands: resolve, apply, answer with the window and the state word.
Json window_state_command(const std::optional<std::string>& target, const WinFilterArgs& filter,
                          const std::string& state, const session::LoadedSession& session) {
    WindowInfo w = resolve(target, filter, session);
    WindowInfo fresh = win32::set_window_state(w.hwnd, state);
    return Json{{"window", win32::window_info_to_json(fresh)}, {"state", state}};
}

}  // namespace

Json dispatch_window(WindowCommand& cmd, session::LoadedSession& session) {
    return std::visit(
        Overloaded{
            [&](const WindowCommand::List& c) {
                Json windows = Json::array();
                for (const WindowInfo& w : win32::list_windows(c.all, c.title, c.process, c.pid, c.class_name))
                    windows.push_back(win32::window_info_to_json(w));
                return Json{{"count", windows.size()}, {"windows", std::move(windows)}};
            },
            [&](const WindowCommand::Active&) {
                auto w = win32::foreground_window();
                return Json{{"window", w ? win32::window_info_to_json(*w) : Json(nullptr)}};
            },
            [&](const WindowCommand::Focus& c) {
                WindowInfo w = resolve(c.target, c.filter, session);
                WindowInfo fresh = win32::focus_window(w.hwnd);
                remember_window(session, fresh);
                return Json{{"window", win32::window_info_to_json(fresh)}};
            },
            [&](const WindowCommand::Minimize& c) { return window_state_command(c.target, c.filter, "minimize", session); },
            [&](const WindowCommand::Maximize& c) { return window_state_command(c.target, c.filter, "maximize", session); },
            [&](const WindowCommand::Restore& c) { return window_state_command(c.target, c.filter, "restore", session); },
            [&](const WindowCommand::Hide& c) { return window_state_command(c.target, c.filter, "hide", session); },
            [&](const WindowCommand::Show& c) { return window_state_command(c.target, c.filter, "show", session); },
            [&](const WindowCommand::Topmost& c) {
                return window_state_command(c.target, c.filter, c.off ? "notopmost" : "topmost", session);
            },
            [&](const WindowCommand::Move& c) {
                WindowInfo w = resolve(c.target, c.filter, session);
                WindowInfo fresh = win32::set_window_geometry(w.hwnd, c.x, c.y, c.width, c.height);
                return Json{{"window", win32::window_info_to_json(fresh)}};
            },
            [&](const WindowCommand::Close& c) {
                WindowInfo w = resolve(c.target, c.filter, session);
                return win32::close_window(w.hwnd, c.force);
            },
            [&](const WindowCommand::Dismiss& c) { return dismiss(c, session); },
        },
        cmd.value);
}

}  // namespace tovak::cli
