#pragma once
// Grammar and command value of the `process` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct ProcessCommand {
    struct List {
        std::optional<std::string> query;
        bool windowed = false;
        std::string sort = "memory";
        uint64_t limit = 50;
    };
    struct Run {
        std::string executable;
        std::vector<std::string> args;
        std::optional<std::string> raw_args;  // handed to the program as written; wins over `args`
        std::optional<std::string> cwd;
        bool elevated = false;
        bool wait = false;
        double timeout = 60;  // seconds
        std::string show = "show";
        uint64_t detect_window_ms = 1500;
    };
    struct Kill {
        std::string target;  // a process id or a process name
        bool tree = false;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<List, Run, Kill> value;
};

// Appends the `process` subcommands to the begun command word.
Command process_commands(Command word);
// Builds the value from the parse result of the `process` word.
ProcessCommand process_from_matches(ArgMatches& m);

}  // namespace tovak::cli
