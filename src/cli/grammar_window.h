#pragma once
// Grammar and command value of the `window` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"
#include "cli/grammar_window_filter.h"

namespace tovak::cli {

struct WindowCommand {
    struct List {
        bool all = false;
        std::optional<std::string> title;
        std::optional<std::string> process;
        std::optional<uint32_t> pid;
        std::optional<std::string> class_name;
    };
    struct Active {};
    struct Focus {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Minimize {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Maximize {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Restore {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Hide {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Show {
        std::optional<std::string> target;
        WinFilterArgs filter;
    };
    struct Topmost {
        std::optional<std::string> target;
        bool off = false;
        WinFilterArgs filter;
    };
    struct Move {
        std::optional<std::string> target;
        std::optional<int32_t> x;
        std::optional<int32_t> y;
        std::optional<int32_t> width;
        std::optional<int32_t> height;
        WinFilterArgs filter;
    };
    struct Close {
        std::optional<std::string> target;
        bool force = false;
        WinFilterArgs filter;
    };
    struct Dismiss {
        std::optional<std::string> target;
        uint32_t max_escapes = 3;
        uint64_t delay_ms = 150;
        WinFilterArgs filter;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<List, Active, Focus, Minimize, Maximize, Restore, Hide, Show, Topmost, Move, Close, Dismiss> value;
};

// Appends the `window` subcommands to the begun command word.
Command window_commands(Command word);
// Builds the value from the parse result of the `window` word.
WindowCommand window_from_matches(ArgMatches& m);

}  // namespace tovak::cli
