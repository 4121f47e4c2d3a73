#include "cli/dispatch.h"
#include "cli/grammar_resume.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_resume(ResumeCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'resume' commands are not available in this build yet");
}

}  // namespace tovak::cli
