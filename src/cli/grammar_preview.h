#pragma once
// Grammar and command value of the `preview` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct PreviewCommand {
    struct Recipes {
        bool operator==(const Recipes&) const = default;
    };
    struct Capture {
        std::string recipe{};
        std::optional<std::string> window{};
        std::optional<uint64_t> hwnd{};
        std::optional<std::string> title{};
        std::optional<std::string> output_dir{};
        bool operator==(const Capture&) const = default;
    };
    struct Latest {
        std::optional<std::string> output_dir{};
        bool operator==(const Latest&) const = default;
    };
    struct Diff {
        std::string bundle_a{};
        std::string bundle_b{};
        std::optional<std::string> output_dir{};
        bool operator==(const Diff&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Recipes, Capture, Latest, Diff> value;
    bool operator==(const PreviewCommand&) const = default;
};

// Appends the `preview` subcommands to the begun command word.
Command preview_commands(Command word);
// Builds the value from the parse result of the `preview` word.
PreviewCommand preview_from_matches(ArgMatches& m);

}  // namespace tovak::cli
