#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_log(LogCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'log' commands are not available in this build yet");
}

}  // namespace tovak::cli
