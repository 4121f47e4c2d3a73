#pragma once
// Grammar and command value of the `watch` command word, and the command line
// of the background daemon (which this same grammar parses).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct WatchCommand {
    struct Start {
        uint64_t interval_ms{};
        bool no_ocr{};
        bool no_dark_auto{};
        bool foreground{};
        std::optional<uint64_t> max_secs{};
        bool operator==(const Start&) const = default;
    };
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Start, Status, Stop> value;
    bool operator==(const WatchCommand&) const = default;
};

// Appends the `watch` subcommands to the begun command word.
Command watch_commands(Command word);
// Builds the value from the parse result of the `watch` word.
WatchCommand watch_from_matches(ArgMatches& m);

// Arguments (after the program path) of the detached daemon for `start`:
// `watch start --foreground --interval-ms N [--no-ocr] [--no-dark-auto] [--max-secs S]`.
// The daemon always runs in the foreground of its own process, whatever `start.foreground` says.
std::vector<std::string> watch_daemon_args(const WatchCommand::Start& start);

}  // namespace tovak::cli
