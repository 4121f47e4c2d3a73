#pragma once
// Grammar and command value of the `keyboard` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct KeyboardCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `keyboard` subcommands to the begun command word.
Command keyboard_commands(Command word);
// Builds the value from the parse result of the `keyboard` word.
KeyboardCommand keyboard_from_matches(ArgMatches& m);

}  // namespace tovak::cli
