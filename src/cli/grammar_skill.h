#pragma once
// Grammar and command value of the `skill` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SkillCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `skill` subcommands to the begun command word.
Command skill_commands(Command word);
// Builds the value from the parse result of the `skill` word.
SkillCommand skill_from_matches(ArgMatches& m);

}  // namespace tovak::cli
