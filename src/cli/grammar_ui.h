#pragma once
// Grammar and command value of the `ui` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct UiCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `ui` subcommands to the begun command word.
Command ui_commands(Command word);
// Builds the value from the parse result of the `ui` word.
UiCommand ui_from_matches(ArgMatches& m);

}  // namespace tovak::cli
