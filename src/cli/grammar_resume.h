#pragma once
// Grammar and command value of the `resume` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ResumeCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `resume` subcommands to the begun command word.
Command resume_commands(Command word);
// Builds the value from the parse result of the `resume` word.
ResumeCommand resume_from_matches(ArgMatches& m);

}  // namespace tovak::cli
