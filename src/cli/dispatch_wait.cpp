#include "cli/dispatch.h"
#include "cli/grammar_wait.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_wait(WaitCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'wait' commands are not available in this build yet");
}

}  // namespace tovak::cli
