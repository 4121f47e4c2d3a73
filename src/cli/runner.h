#pragma once
// The run of one command line: parse, dispatch, envelope, exit code.
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tovak::cli {

// Runs one argument list (program path or "tovak" first). Returns the exit code:
// 0 success (also after help or version), 1 a command error, 2 an argument error.
// Inside the REPL every outcome is reported here and 0 is returned.
int run(const std::vector<std::string>& arguments, bool in_repl);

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
// "elapsed_ms" and the error's fields as text keys (never replacing those three).
Json error_object(const std::string& message, double elapsed_ms, const ErrorFields& fields = {});
// The error report without --json: "Error: <message>", then each field that is
// not empty as a line "<name>:" followed by its text.
std::string error_text(const std::string& message, const ErrorFields& fields = {});

}  // namespace tovak::cli
