#include "cli/dispatch.h"
#include "cli/grammar_preview.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_preview(PreviewCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'preview' commands are not available in this build yet");
}

}  // namespace tovak::cli
