#pragma once
// Grammar and command value of the `window` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct WindowCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `window` subcommands to the begun command word.
Command window_commands(Command word);
// Builds the value from the parse result of the `window` word.
WindowCommand window_from_matches(ArgMatches& m);

}  // namespace tovak::cli
