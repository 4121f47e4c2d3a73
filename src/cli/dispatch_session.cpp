#include "cli/dispatch.h"
#include "cli/grammar_session.h"
#include "core/session/session.h"

namespace tovak::cli {

Json dispatch_session(SessionCommand& cmd, session::LoadedSession& session) {
    using S = SessionCommand;
    return std::visit(
        [&](auto& sub) -> Json {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, S::Status>) return session::session_status(session);
            else if constexpr (std::is_same_v<T, S::History>) return session::session_history(session, sub.limit);
            else if constexpr (std::is_same_v<T, S::Clear>) return session::clear_session(session);
            else if constexpr (std::is_same_v<T, S::Undo>) return session::undo(session);
            else if constexpr (std::is_same_v<T, S::Redo>) return session::redo(session);
            else return session::session_path_result(session);
        },
        cmd.value);
}

}  // namespace tovak::cli
