#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_session(SessionCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'session' commands are not available in this build yet");
}

}  // namespace tovak::cli
