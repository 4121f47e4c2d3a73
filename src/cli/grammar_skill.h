#pragma once
// Grammar and command value of the `skill` command word.
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct SkillCommand {
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct Install {
        std::string target{};  // "all" or an agent name; checked by the installer
        bool operator==(const Install&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Status, Install> value;
    bool operator==(const SkillCommand&) const = default;
};

// Appends the `skill` subcommands to the begun command word.
Command skill_commands(Command word);
// Builds the value from the parse result of the `skill` word.
SkillCommand skill_from_matches(ArgMatches& m);

}  // namespace tovak::cli
