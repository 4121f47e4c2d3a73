#pragma once
// Grammar and command value of the `app` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct AppCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `app` subcommands to the begun command word.
Command app_commands(Command word);
// Builds the value from the parse result of the `app` word.
AppCommand app_from_matches(ArgMatches& m);

}  // namespace tovak::cli
