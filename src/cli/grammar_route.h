#pragma once
// Grammar and command value of the `route` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct RouteCommand {
    // `user` and `pass` are credentials: handed on only inside this value.
    struct Plan {
        std::string goal;
        std::optional<std::string> url;
        std::vector<std::string> follow;
        bool submit{};
        bool operator==(const Plan&) const = default;
    };
    struct Prefetch {
        std::string goal;
        std::optional<std::string> url;
        std::vector<std::string> follow;
        std::optional<uint16_t> port;
        std::vector<std::string> prefetch_urls;
        std::optional<std::string> light_cmd;
        std::optional<std::string> prefetch_plan;
        bool operator==(const Prefetch&) const = default;
    };
    struct Run {
        std::string goal;
        std::optional<std::string> url;
        std::vector<std::string> follow;
        std::optional<std::string> user_env;
        std::optional<std::string> pass_env;
        std::optional<std::string> user;
        std::optional<std::string> pass;
        bool submit{};
        std::optional<uint16_t> port;
        bool visible{};
        bool show_on_checkpoint{};
        bool prefetch{};
        std::vector<std::string> prefetch_urls;
        std::optional<std::string> light_cmd;
        std::optional<std::string> prefetch_plan;
        bool operator==(const Run&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Plan, Prefetch, Run> value;
    bool operator==(const RouteCommand&) const = default;
};

// Appends the `route` subcommands to the begun command word.
Command route_commands(Command word);
// Builds the value from the parse result of the `route` word.
RouteCommand route_from_matches(ArgMatches& m);

}  // namespace tovak::cli
