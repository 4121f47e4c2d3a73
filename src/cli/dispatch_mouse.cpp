#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_mouse(MouseCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'mouse' commands are not available in this build yet");
}

}  // namespace tovak::cli
