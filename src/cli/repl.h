#pragma once
// The interactive REPL: reads command lines and runs each through cli::run.
#include <optional>
#include <string>

namespace tovak::cli {

// Runs the REPL until its end; returns the process exit code.
int repl(bool json, std::optional<std::string> session);
// Prints the command summary on standard output.
void repl_help();

}  // namespace tovak::cli
