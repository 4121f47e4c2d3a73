#pragma once
// The interactive REPL: reads command lines at a prompt and runs each through cli::run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovak::cli {

// Runs until quit, end of input or Ctrl+C at the prompt. `json` and `session`
// (the starting command line's --json and --session) apply to every line.
// Returns 0, or 1 (having printed nothing) when standard input cannot be read.
int repl(bool json, std::optional<std::string> session);

// Prints the command summary on standard output.
void repl_help();

// The prompt for a session's active window: "tovak[<first 24 characters of the
// title>]> ", else "tovak[0x<hex handle>]> ", else "tovak> ".
std::string repl_prompt(const std::string& active_title, std::optional<uint64_t> active_hwnd);

// The argument list that runs `words`: "tovak", then "--json" when `json` is set
// and neither the words nor the session path is "-j" or "--json", then
// "--session" and the path when one is set, then the words.
std::vector<std::string> repl_arguments(bool json, const std::optional<std::string>& session,
                                        const std::vector<std::string>& words);

}  // namespace tovak::cli
