#include "cli/dispatch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_sys(SysCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'sys' commands are not available in this build yet");
}

}  // namespace tovak::cli
