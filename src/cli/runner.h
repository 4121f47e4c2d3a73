#pragma once
// The run of one command line: parse, dispatch, envelope, exit code.
#include <string>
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

}  // namespace tovak::cli
