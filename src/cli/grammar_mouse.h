#pragma once
// Grammar and command value of the `mouse` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct MouseCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `mouse` subcommands to the begun command word.
Command mouse_commands(Command word);
// Builds the value from the parse result of the `mouse` word.
MouseCommand mouse_from_matches(ArgMatches& m);

}  // namespace tovak::cli
