#pragma once
// Grammar and command value of the `web` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct WebCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `web` subcommands to the begun command word.
Command web_commands(Command word);
// Builds the value from the parse result of the `web` word.
WebCommand web_from_matches(ArgMatches& m);

}  // namespace tovak::cli
