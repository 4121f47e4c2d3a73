#include "cli/dispatch.h"
#include "cli/grammar_watch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_watch(WatchCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'watch' commands are not available in this build yet");
}

}  // namespace tovak::cli
