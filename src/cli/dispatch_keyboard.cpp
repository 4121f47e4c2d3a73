#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_keyboard(KeyboardCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'keyboard' commands are not available in this build yet");
}

}  // namespace tovak::cli
