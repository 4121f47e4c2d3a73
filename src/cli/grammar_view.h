#pragma once
// Grammar and command value of the `view` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct ViewCommand {
    struct Serve {
        std::string bind = "127.0.0.1";
        uint16_t port = 18900;
        uint8_t fps = 15;
        uint8_t quality = 50;
        float scale = 0.75f;
        std::optional<uint64_t> monitor;
        std::optional<std::string> token;
        bool no_auth = false;
    };
    struct Open {
        std::string target;
        std::optional<std::string> user;
        std::optional<uint16_t> ssh_port;
        uint16_t remote_port = 18900;
        uint16_t local_port = 18900;
        uint8_t fps = 15;
        uint8_t quality = 50;
        float scale = 0.75f;
        bool direct = false;
        std::optional<std::string> token;
        bool no_open = false;
    };
    struct Status {
        std::string host = "127.0.0.1";
        uint16_t port = 18900;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Serve, Open, Status> value;
};

// Appends the `view` subcommands to the begun command word.
Command view_commands(Command word);
// Builds the value from the parse result of the `view` word.
ViewCommand view_from_matches(ArgMatches& m);

}  // namespace tovak::cli
