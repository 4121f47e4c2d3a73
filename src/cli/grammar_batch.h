#pragma once
// Grammar and command value of the `batch` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct BatchCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `batch` subcommands to the begun command word.
Command batch_commands(Command word);
// Builds the value from the parse result of the `batch` word.
BatchCommand batch_from_matches(ArgMatches& m);

}  // namespace tovak::cli
