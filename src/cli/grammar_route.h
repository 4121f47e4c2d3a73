#pragma once
// Grammar and command value of the `route` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct RouteCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `route` subcommands to the begun command word.
Command route_commands(Command word);
// Builds the value from the parse result of the `route` word.
RouteCommand route_from_matches(ArgMatches& m);

}  // namespace tovak::cli
