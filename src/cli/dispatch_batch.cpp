#include "backend/files.h"
#include "cli/batch_steps.h"
#include "cli/dispatch.h"
#include "cli/grammar_batch.h"
#include "cli/overloaded.h"
#include "core/batch/batch.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/unicode.h"

namespace tovak::cli {

Json load_batch_steps(const std::string& steps) {
    const std::string trimmed(trim_unicode(steps));
    if (!trimmed.empty() && (trimmed[0] == '[' || trimmed[0] == '{'))
        return with_context("Invalid inline JSON for batch steps", [&] { return parse_json_strict(trimmed, true); });
    const std::string text = with_context("Failed to read batch steps file '" + trimmed + "'", [&] {
        std::string bytes = win32::read_file_locked(trimmed);
        if (!is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
        return bytes;
    });
    return with_context("Invalid JSON inside batch steps file '" + trimmed + "'",
                        [&] { return parse_json_strict(text, true); });
}

Json dispatch_batch(BatchCommand& cmd, session::LoadedSession& session) {
    return std::visit(Overloaded{
                          [&](const BatchCommand::Run& c) {
                              return batch::run_batch(load_batch_steps(c.steps), session, c.continue_on_error);
                          },
                          [&](const BatchCommand::Validate& c) {
                              const auto steps = batch::validate_steps(load_batch_steps(c.steps));
                              return Json{{"valid", true}, {"step_count", steps.size()}};
                          },
                      },
                      cmd.value);
}

}  // namespace tovak::cli
