#pragma once
// Grammar and command value of the `session` command word.
#include <cstddef>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SessionCommand {
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct History {
        std::size_t limit{};
        bool operator==(const History&) const = default;
    };
    struct Clear {
        bool operator==(const Clear&) const = default;
    };
    struct Undo {
        bool operator==(const Undo&) const = default;
    };
    struct Redo {
        bool operator==(const Redo&) const = default;
    };
    struct Path {
        bool operator==(const Path&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Status, History, Clear, Undo, Redo, Path> value;
    bool operator==(const SessionCommand&) const = default;
};

// Appends the `session` subcommands to the begun command word.
Command session_commands(Command word);
// Builds the value from the parse result of the `session` word.
SessionCommand session_from_matches(ArgMatches& m);

}  // namespace tovak::cli
