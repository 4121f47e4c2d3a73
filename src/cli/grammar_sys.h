#pragma once
// Grammar and command value of the `sys` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SysCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `sys` subcommands to the begun command word.
Command sys_commands(Command word);
// Builds the value from the parse result of the `sys` word.
SysCommand sys_from_matches(ArgMatches& m);

}  // namespace tovak::cli
