#pragma once
// Grammar and command value of the `wait` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct WaitCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `wait` subcommands to the begun command word.
Command wait_commands(Command word);
// Builds the value from the parse result of the `wait` word.
WaitCommand wait_from_matches(ArgMatches& m);

}  // namespace tovak::cli
