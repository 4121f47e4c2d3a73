#include "cli/dispatch.h"
#include "cli/grammar_route.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_route(RouteCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'route' commands are not available in this build yet");
}

}  // namespace tovak::cli
