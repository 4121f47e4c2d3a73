#pragma once
// Runs a command line through the real pipeline (global options moved to the
// front, parse, extraction) for grammar tests.
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/runner.h"
#include "text.h"

namespace tovak::test {

struct ParseOutcome {
    std::optional<cli::Cli> cli;       // set on success
    std::optional<cli::ArgError> error;  // set on an argument error (help and version too)
};

// `words` without the program name: parse_line({"screen", "pixel", "1", "2"}).
inline ParseOutcome parse_line(const std::vector<std::string>& words) {
    std::vector<std::string> args{"tovak"};
    args.insert(args.end(), words.begin(), words.end());
    args = cli::reorder_global_flags(args);
    ParseOutcome out;
    try {
        cli::Command root = cli::root_command();
        cli::ArgMatches m = cli::parse(root, args);
        out.cli = cli::cli_from_matches(m);
    } catch (const cli::ArgError& e) {
        out.error = e;
    }
    return out;
}

// The group value of a successful parse: command_of<cli::ScreenCommand>(parse_line(...)).
template <class Group>
const Group& command_of(const ParseOutcome& o) {
    return std::get<Group>(*o.cli->command);
}

}  // namespace tovak::test
