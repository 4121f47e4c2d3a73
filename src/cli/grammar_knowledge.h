#pragma once
// Grammar and command value of the `knowledge` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct KnowledgeCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `knowledge` subcommands to the begun command word.
Command knowledge_commands(Command word);
// Builds the value from the parse result of the `knowledge` word.
KnowledgeCommand knowledge_from_matches(ArgMatches& m);

}  // namespace tovak::cli
