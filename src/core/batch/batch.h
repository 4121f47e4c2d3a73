#pragma once
// JSON batches of desktop (and web) steps: validation, the run loop with its
// report, the step executor and the readers of step fields.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/session.h"
#include "core/wait/desktop.h"
#include "support/json.h"

namespace tovak::batch {

// The step names, in the order the unsupported-op message lists them.
const std::vector<std::string_view>& op_names();

// The payload's step objects, in order. Throws tovak::Error:
// "Batch payload must be a non-empty JSON list of step objects",
// "Step #<i> must be an object containing an 'op' field",
// "Unsupported op '<op>' at step #<i>. Supported ops: <names>".
std::vector<Json> validate_steps(const Json& payload);

// Runs one step; its result, or the error of its operation.
Json execute_step(const Json& step, session::LoadedSession& session, flows::Desktop& desktop);
Json execute_step(const Json& step, session::LoadedSession& session);

// A web.* step through the handler of its `web` command.
Json execute_web_step(std::string_view op, const Json& step, session::LoadedSession& session);

using StepExecutor = std::function<Json(const Json& step, session::LoadedSession& session)>;

// Validates, runs the steps in order (stopping at the first failure unless
// `continue_on_error`), stamps and saves the session, and returns the report
// {ok, completed, steps_total, steps_executed, total_elapsed_ms, results[,
// failed_step, error]}. A stop request (backend/interrupt.h) ends the run at
// the step it cut, `failed_step`, whose entry and `error` say "Interrupted".
// Only an invalid payload makes it throw.
Json run_batch(const Json& payload, session::LoadedSession& session, bool continue_on_error,
               const StepExecutor& execute);
Json run_batch(const Json& payload, session::LoadedSession& session, bool continue_on_error);

// --- step fields: a step that is no object, a missing key and a value of
// another JSON type all read as absent ---

std::optional<std::string> field_str(const Json& step, std::string_view key);
// field_str, or `fallback` when the field is missing.
std::string text_or(const Json& step, std::string_view key, const char* fallback);
// A JSON integer within the signed 64-bit range.
std::optional<int64_t> field_i64(const Json& step, std::string_view key);
// A non-negative JSON integer.
std::optional<uint64_t> field_u64(const Json& step, std::string_view key);
// JSON true or false; anything else is `fallback`.
bool field_bool(const Json& step, std::string_view key, bool fallback);
// `found`, else the step's "text" (or "script") string.
std::optional<std::string> or_text_field(std::optional<std::string> found, const Json& step);
std::optional<std::string> or_script_field(std::optional<std::string> found, const Json& step);
// A string's text; any other value as compact JSON (1234 -> "1234").
std::string value_text(const Json& value);
// The string elements of an array, in order; other elements skipped.
std::vector<std::string> string_items(const Json& array);
// "timeout_ms", or "timeout" only when "timeout_ms" is missing; the one read
// must be an unsigned integer, else `fallback`.
uint64_t field_timeout(const Json& step, uint64_t fallback);

}  // namespace tovak::batch
