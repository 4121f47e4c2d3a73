#include "cli/dispatch.h"
#include "cli/grammar_mobile.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_mobile(MobileCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'mobile' commands are not available in this build yet");
}

}  // namespace tovak::cli
