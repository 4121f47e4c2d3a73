#include "cli/dispatch.h"
#include "cli/grammar_ocr.h"
#include "support/error.h"

namespace tovak::cli {

Json dispatch_ocr(OcrCommand& cmd, session::LoadedSession& session) {
    throw Error("The 'ocr' commands are not available in this build yet");
}

}  // namespace tovak::cli
