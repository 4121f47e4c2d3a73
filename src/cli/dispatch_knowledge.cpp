#include "cli/dispatch.h"
#include "cli/grammar_knowledge.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_knowledge(KnowledgeCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'knowledge' commands are not available in this build yet");
}

}  // namespace tovak::cli
