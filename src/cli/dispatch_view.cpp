#include "cli/dispatch.h"
#include "cli/grammar_view.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_view(ViewCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'view' commands are not available in this build yet");
}

}  // namespace tovak::cli
