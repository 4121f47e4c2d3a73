#pragma once
// Grammar and command value of the `clipboard` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ClipboardCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `clipboard` subcommands to the begun command word.
Command clipboard_commands(Command word);
// Builds the value from the parse result of the `clipboard` word.
ClipboardCommand clipboard_from_matches(ArgMatches& m);

}  // namespace tovak::cli
