#pragma once
// Grammar and command value of the `view` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ViewCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `view` subcommands to the begun command word.
Command view_commands(Command word);
// Builds the value from the parse result of the `view` word.
ViewCommand view_from_matches(ArgMatches& m);

}  // namespace tovak::cli
