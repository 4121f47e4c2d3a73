#pragma once
// Grammar and command value of the `watch` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct WatchCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `watch` subcommands to the begun command word.
Command watch_commands(Command word);
// Builds the value from the parse result of the `watch` word.
WatchCommand watch_from_matches(ArgMatches& m);

}  // namespace tovak::cli
