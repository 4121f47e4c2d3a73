#pragma once
// Grammar and command value of the `session` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SessionCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `session` subcommands to the begun command word.
Command session_commands(Command word);
// Builds the value from the parse result of the `session` word.
SessionCommand session_from_matches(ArgMatches& m);

}  // namespace tovak::cli
