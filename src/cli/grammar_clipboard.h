#pragma once
// Grammar and command value of the `clipboard` command word.
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ClipboardCommand {
    struct Get {
        bool operator==(const Get&) const = default;
    };
    struct Set {
        std::string text{};
        bool operator==(const Set&) const = default;
    };
    struct Clear {
        bool operator==(const Clear&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Get, Set, Clear> value;
    bool operator==(const ClipboardCommand&) const = default;
};

// Appends the `clipboard` subcommands to the begun command word.
Command clipboard_commands(Command word);
// Builds the value from the parse result of the `clipboard` word.
ClipboardCommand clipboard_from_matches(ArgMatches& m);

}  // namespace tovak::cli
