#include "cli/dispatch.h"
#include "cli/grammar_web.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_web(WebCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'web' commands are not available in this build yet");
}

}  // namespace tovak::cli
