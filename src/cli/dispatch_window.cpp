#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_window(WindowCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'window' commands are not available in this build yet");
}

}  // namespace tovak::cli
