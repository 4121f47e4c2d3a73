#pragma once
// Grammar and command value of the `preview` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct PreviewCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `preview` subcommands to the begun command word.
Command preview_commands(Command word);
// Builds the value from the parse result of the `preview` word.
PreviewCommand preview_from_matches(ArgMatches& m);

}  // namespace tovak::cli
