#pragma once
// Grammar and command value of the `mobile` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct MobileCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `mobile` subcommands to the begun command word.
Command mobile_commands(Command word);
// Builds the value from the parse result of the `mobile` word.
MobileCommand mobile_from_matches(ArgMatches& m);

}  // namespace tovak::cli
