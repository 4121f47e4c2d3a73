#pragma once
// The run of one command line: parse, dispatch, envelope, exit code.
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tovak::cli {

// Runs one argument list (program path or "tovak" first). Returns the exit code:
// 0 success (also after help or version), 1 a command error, 2 an argument error,
// 130 a command cut short by a stop request (Ctrl-C). Inside the REPL every
// outcome is reported here and 0 is returned.
int run(const std::vector<std::string>& arguments, bool in_repl);

// How a command ended, for its report and exit code.
enum class Ending { done, failed, interrupted };
// A command that failed (`failed`: it threw) while a stop request was pending
// was cut short by it, whatever it made of the request: a wait's Interrupted,
// a program ended by the same Ctrl-C, either wrapped in context. So was one
// whose result says so (a batch's record of the steps it ran, `error`
// "Interrupted"). A command that returned its result completed its work,
// whatever came meanwhile: it reports that result, and fails only when the
// result says it is no success (`ok` false).
Ending command_ending(bool failed, const Json& result, bool stop_requested);

// Global options moved to the front, in their order, after the program path.
std::vector<std::string> reorder_global_flags(const std::vector<std::string>& arguments);

// Indented JSON (two spaces) and a line end on standard output.
void print_json(const Json& value);

// At most the first two command words of the reordered arguments (program path
// first), joined by a space; "tovak" when there is none.
std::string command_string(const std::vector<std::string>& reordered);

// The printed document of a successful command: an object gets "ok" (unless it
// has one) and "elapsed_ms"; any other value is wrapped under "result".
Json result_envelope(Json result, double elapsed_ms);
// Named texts an error carries beside its message (Error::fields).
using ErrorFields = std::vector<std::pair<std::string, std::string>>;

// The printed document of a failed command with --json: "ok" false, "error",
// "elapsed_ms", the error's fields as text keys and its JSON fields
// (Error::json_fields) as their values (never replacing those three).
Json error_object(const std::string& message, double elapsed_ms, const ErrorFields& fields = {},
                  const ErrorFields& json_fields = {});
// The error report without --json: "Error: <message>", then each field that is
// not empty as a line "<name>:" followed by its text, then each JSON field the
// same way, its value indented.
std::string error_text(const std::string& message, const ErrorFields& fields = {},
                       const ErrorFields& json_fields = {});

}  // namespace tovak::cli
