#include "cli/dispatch.h"
#include "cli/grammar_session.h"
#include "cli/overloaded.h"
#include "core/session/session.h"

namespace tovak::cli {

Json dispatch_session(SessionCommand& cmd, session::LoadedSession& session) {
    using S = SessionCommand;
    return std::visit(
        Overloaded{
            [&](const S::Status&) { return session::session_status(session); },
            [&](const S::History& c) { return session::session_history(session, c.limit); },
            [&](const S::Clear&) { return session::clear_session(session); },
            [&](const S::Undo&) { return session::undo(session); },
            [&](const S::Redo&) { return session::redo(session); },
            [&](const S::Path&) { return session::session_path_result(session); },
        },
        cmd.value);
}

}  // namespace tovak::cli
