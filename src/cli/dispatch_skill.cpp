#include "cli/dispatch.h"
#include "cli/grammar_skill.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_skill(SkillCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'skill' commands are not available in this build yet");
}

}  // namespace tovak::cli
