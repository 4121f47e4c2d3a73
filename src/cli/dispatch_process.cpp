#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_process(ProcessCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'process' commands are not available in this build yet");
}

}  // namespace tovak::cli
