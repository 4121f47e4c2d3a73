#pragma once
// The record a session file holds together with the files of its parts.
#include "core/session/session.h"

namespace tovak::test {

// Loads the session at `path` and reads every part, wherever it is kept.
inline session::SessionData stored_session(const std::string& path) {
    session::LoadedSession s = session::load_session(path);
    for (session::Part p : {session::kUiRefs, session::kOcrRefs, session::kWebRefs, session::kMobileRefs})
        session::ref_table(s, p);
    session::history_of(s);
    return s.data;
}

}  // namespace tovak::test
