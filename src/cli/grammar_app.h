#pragma once
// Grammar and command value of the `app` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct AppCommand {
    struct Installed {
        std::optional<std::string> query;
        std::optional<std::string> publisher;
    };
    struct Search {
        std::string query;
        uint64_t limit = 20;
    };
    struct Upgrades {};
    struct Install {
        std::string target;
        bool silent = true;
        bool interactive = false;
        std::vector<std::string> arg;  // `--arg`, in command-line order
        bool elevated = false;
        std::optional<std::string> location;
        std::optional<std::string> sha256;
        bool all_users_shortcuts = false;
        double timeout = 300;  // seconds
    };
    struct Update {
        std::optional<std::string> target;
        bool all = false;
        bool silent = true;
        bool interactive = false;
        double timeout = 300;
    };
    struct Uninstall {
        std::string target;
        bool silent = true;
        bool pkg_mgr = false;
        bool elevated = false;
        double timeout = 300;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Installed, Search, Upgrades, Install, Update, Uninstall> value;
};

// Appends the `app` subcommands to the begun command word.
Command app_commands(Command word);
// Builds the value from the parse result of the `app` word.
AppCommand app_from_matches(ArgMatches& m);

}  // namespace tovak::cli
