#include "cli/dispatch.h"
#include "cli/grammar_ui.h"
#include "cli/overloaded.h"
#include "core/ui/commands.h"

namespace tovak::cli {

Json dispatch_ui(UiCommand& cmd, session::LoadedSession& session) {
    ui::Desktop& desktop = ui::system_desktop();
    return std::visit(
        Overloaded{
            [&](UiCommand::Tree& c) {
                return ui::ui_tree(desktop, &session, c.window, c.hwnd, c.title, c.process, c.pid,
                                   {c.depth, c.max, c.interactive, c.include_offscreen});
            },
            [&](UiCommand::Find& c) {
                return ui::ui_find(desktop, session, c.name, c.control_type, c.auto_id, c.class_name, c.enabled,
                                   c.window, c.hwnd, c.title, c.depth);
            },
            [&](UiCommand::Inspect& c) { return ui::ui_inspect(desktop, c.x, c.y); },
            [&](UiCommand::Click& c) {
                return ui::ui_click(desktop, session, c.target, c.name, c.control_type, c.auto_id, c.class_name,
                                    c.index, c.window, c.hwnd, c.title, c.method, c.button, c.double_click);
            },
            [&](UiCommand::Type& c) {
                // With two words the first names the element; with one it is the text.
                std::optional<std::string> target;
                std::string text = c.target_or_text;
                if (c.text_arg) {
                    target = c.target_or_text;
                    text = *c.text_arg;
                }
                return ui::ui_type(desktop, text, session, target, c.name, c.control_type, c.auto_id, c.index,
                                   c.window, c.hwnd, c.title, c.method, c.enter);
            },
            [&](UiCommand::Toggle& c) {
                return ui::toggle_element(desktop, c.state, session, c.target, c.name, c.control_type, c.auto_id,
                                          c.index, c.window, c.hwnd, c.title);
            },
            [&](UiCommand::Select& c) {
                return ui::select_item(desktop, c.item, session, c.target, c.name, c.auto_id, c.window, c.hwnd,
                                       c.title);
            },
            [&](UiCommand::Scroll& c) {
                return ui::ui_scroll(desktop, c.direction, c.clicks, session, c.target, c.name, c.window, c.hwnd,
                                     c.title);
            },
        },
        cmd.value);
}

}  // namespace tovak::cli
