#pragma once
// Grammar and command value of the `screen` command word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ScreenCommand {
    struct Capture {
        std::optional<std::string> output{};
        std::optional<std::size_t> monitor{};
        std::optional<std::string> window{};
        std::optional<uint64_t> hwnd{};
        std::optional<std::string> title{};
        std::optional<std::string> region{};
        bool annotate{};
        bool grid{};
        double scale{};
        bool focus{};
        bool operator==(const Capture&) const = default;
    };
    struct Pixel {
        int32_t x{};
        int32_t y{};
        bool operator==(const Pixel&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Capture, Pixel> value;
    bool operator==(const ScreenCommand&) const = default;
};

// Appends the `screen` subcommands to the begun command word.
Command screen_commands(Command word);
// Builds the value from the parse result of the `screen` word.
ScreenCommand screen_from_matches(ArgMatches& m);

}  // namespace tovak::cli
