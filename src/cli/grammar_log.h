#pragma once
// Grammar and command value of the `log` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct LogCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `log` subcommands to the begun command word.
Command log_commands(Command word);
// Builds the value from the parse result of the `log` word.
LogCommand log_from_matches(ArgMatches& m);

}  // namespace tovak::cli
