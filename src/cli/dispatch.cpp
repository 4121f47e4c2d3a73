#include "cli/dispatch.h"

#include "cli/commands.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch(Commands& command, session::LoadedSession& session) {
    if (auto* c = std::get_if<SysCommand>(&command)) return dispatch_sys(*c, session);
    if (auto* c = std::get_if<WindowCommand>(&command)) return dispatch_window(*c, session);
    if (auto* c = std::get_if<ScreenCommand>(&command)) return dispatch_screen(*c, session);
    if (auto* c = std::get_if<OcrCommand>(&command)) return dispatch_ocr(*c, session);
    if (auto* c = std::get_if<UiCommand>(&command)) return dispatch_ui(*c, session);
    if (auto* c = std::get_if<MouseCommand>(&command)) return dispatch_mouse(*c, session);
    if (auto* c = std::get_if<KeyboardCommand>(&command)) return dispatch_keyboard(*c, session);
    if (auto* c = std::get_if<ClipboardCommand>(&command)) return dispatch_clipboard(*c, session);
    if (auto* c = std::get_if<ProcessCommand>(&command)) return dispatch_process(*c, session);
    if (auto* c = std::get_if<AppCommand>(&command)) return dispatch_app(*c, session);
    if (auto* c = std::get_if<WaitCommand>(&command)) return dispatch_wait(*c, session);
    if (auto* c = std::get_if<BatchCommand>(&command)) return dispatch_batch(*c, session);
    if (auto* c = std::get_if<PreviewCommand>(&command)) return dispatch_preview(*c, session);
    if (auto* c = std::get_if<SessionCommand>(&command)) return dispatch_session(*c, session);
    if (auto* c = std::get_if<LogCommand>(&command)) return dispatch_log(*c, session);
    if (auto* c = std::get_if<ResumeCommand>(&command)) return dispatch_resume(*c, session);
    if (auto* c = std::get_if<WebCommand>(&command)) return dispatch_web(*c, session);
    if (auto* c = std::get_if<MobileCommand>(&command)) return dispatch_mobile(*c, session);
    if (auto* c = std::get_if<ViewCommand>(&command)) return dispatch_view(*c, session);
    if (auto* c = std::get_if<RouteCommand>(&command)) return dispatch_route(*c, session);
    if (auto* c = std::get_if<KnowledgeCommand>(&command)) return dispatch_knowledge(*c, session);
    if (auto* c = std::get_if<WatchCommand>(&command)) return dispatch_watch(*c, session);
    if (auto* c = std::get_if<SkillCommand>(&command)) return dispatch_skill(*c, session);
    throw Error("The interactive REPL cannot be started from inside a command");
}

}  // namespace tovak::cli
