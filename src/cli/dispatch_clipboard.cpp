#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_clipboard(ClipboardCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'clipboard' commands are not available in this build yet");
}

}  // namespace tovak::cli
