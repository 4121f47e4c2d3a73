#pragma once
// Grammar and command value of the `screen` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ScreenCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `screen` subcommands to the begun command word.
Command screen_commands(Command word);
// Builds the value from the parse result of the `screen` word.
ScreenCommand screen_from_matches(ArgMatches& m);

}  // namespace tovak::cli
