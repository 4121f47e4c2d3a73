#pragma once
// Grammar and command value of the `log` command word.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct LogCommand {
    struct List {
        std::size_t limit{};
        std::optional<std::string> grep{};
        std::optional<std::string> category{};
        bool errors{};
        std::optional<std::string> since{};
        bool operator==(const List&) const = default;
    };
    struct Stats {
        bool operator==(const Stats&) const = default;
    };
    struct Clear {
        bool operator==(const Clear&) const = default;
    };
    struct Config {
        bool operator==(const Config&) const = default;
    };
    struct SetDir {
        std::string path{};
        bool operator==(const SetDir&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<List, Stats, Clear, Config, SetDir> value;
    bool operator==(const LogCommand&) const = default;
};

// Appends the `log` subcommands to the begun command word.
Command log_commands(Command word);
// Builds the value from the parse result of the `log` word.
LogCommand log_from_matches(ArgMatches& m);

}  // namespace tovak::cli
