#include "cli/dispatch.h"
#include "cli/grammar_ui.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_ui(UiCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'ui' commands are not available in this build yet");
}

}  // namespace tovak::cli
