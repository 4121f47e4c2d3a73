#pragma once
// Grammar and command value of the `batch` command word.
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct BatchCommand {
    struct Run {
        std::string steps{};  // inline JSON or a file path; decided when the batch is loaded
        bool continue_on_error{};
        bool operator==(const Run&) const = default;
    };
    struct Validate {
        std::string steps{};
        bool operator==(const Validate&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Run, Validate> value;
    bool operator==(const BatchCommand&) const = default;
};

// Appends the `batch` subcommands to the begun command word.
Command batch_commands(Command word);
// Builds the value from the parse result of the `batch` word.
BatchCommand batch_from_matches(ArgMatches& m);

}  // namespace tovak::cli
