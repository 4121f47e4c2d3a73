#pragma once
// Grammar and command value of the `process` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ProcessCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `process` subcommands to the begun command word.
Command process_commands(Command word);
// Builds the value from the parse result of the `process` word.
ProcessCommand process_from_matches(ArgMatches& m);

}  // namespace tovak::cli
