#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_screen(ScreenCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'screen' commands are not available in this build yet");
}

}  // namespace tovak::cli
