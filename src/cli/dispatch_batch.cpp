#include "cli/dispatch.h"
#include "cli/grammar_batch.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_batch(BatchCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'batch' commands are not available in this build yet");
}

}  // namespace tovak::cli
