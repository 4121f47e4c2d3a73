#include "cli/dispatch.h"
#include "cli/grammar_app.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_app(AppCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'app' commands are not available in this build yet");
}

}  // namespace tovak::cli
