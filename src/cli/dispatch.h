#pragma once
// Dispatch of a parsed command to the handler of its group. Each
// dispatch_<word>.cpp includes its own cli/grammar_<word>.h.
#include "cli/commands_fwd.h"
#include "core/session/session.h"
#include "support/json.h"

namespace tovak::cli {

// Runs the command and returns its result; handler errors pass through unchanged.
Json dispatch(Commands& command, session::LoadedSession& session);

// One function per command word (src/cli/dispatch_<word>.cpp).
Json dispatch_sys(SysCommand& cmd, session::LoadedSession& session);
Json dispatch_window(WindowCommand& cmd, session::LoadedSession& session);
Json dispatch_screen(ScreenCommand& cmd, session::LoadedSession& session);
Json dispatch_ocr(OcrCommand& cmd, session::LoadedSession& session);
Json dispatch_ui(UiCommand& cmd, session::LoadedSession& session);
Json dispatch_mouse(MouseCommand& cmd, session::LoadedSession& session);
Json dispatch_keyboard(KeyboardCommand& cmd, session::LoadedSession& session);
Json dispatch_clipboard(ClipboardCommand& cmd, session::LoadedSession& session);
Json dispatch_process(ProcessCommand& cmd, session::LoadedSession& session);
Json dispatch_app(AppCommand& cmd, session::LoadedSession& session);
Json dispatch_wait(WaitCommand& cmd, session::LoadedSession& session);
Json dispatch_batch(BatchCommand& cmd, session::LoadedSession& session);
Json dispatch_preview(PreviewCommand& cmd, session::LoadedSession& session);
Json dispatch_session(SessionCommand& cmd, session::LoadedSession& session);
Json dispatch_log(LogCommand& cmd, session::LoadedSession& session);
Json dispatch_resume(ResumeCommand& cmd, session::LoadedSession& session);
Json dispatch_web(WebCommand& cmd, session::LoadedSession& session);
Json dispatch_mobile(MobileCommand& cmd, session::LoadedSession& session);
Json dispatch_view(ViewCommand& cmd, session::LoadedSession& session);
Json dispatch_route(RouteCommand& cmd, session::LoadedSession& session);
Json dispatch_knowledge(KnowledgeCommand& cmd, session::LoadedSession& session);
Json dispatch_watch(WatchCommand& cmd, session::LoadedSession& session);
Json dispatch_skill(SkillCommand& cmd, session::LoadedSession& session);

}  // namespace tovak::cli
