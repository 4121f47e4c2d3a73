#pragma once
// Grammar and command value of the `knowledge` command word.
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct KnowledgeCommand {
    struct List {
        bool operator==(const List&) const = default;
    };
    struct Get {
        std::string app{};
        bool operator==(const Get&) const = default;
    };
    struct Set {
        std::string app{};
        std::optional<bool> prefer_dark{};  // absent, true or false: three distinct requests
        std::optional<std::string> popup_title{};
        std::optional<std::string> popup_key{};
        std::optional<std::string> shortcut{};  // NAME=key1,key2, split by the knowledge store
        std::optional<std::string> note{};      // KEY=VALUE, split by the knowledge store
        bool operator==(const Set&) const = default;
    };
    struct Clear {
        std::optional<std::string> app{};  // absent: every app
        bool operator==(const Clear&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<List, Get, Set, Clear> value;
    bool operator==(const KnowledgeCommand&) const = default;
};

// Appends the `knowledge` subcommands to the begun command word.
Command knowledge_commands(Command word);
// Builds the value from the parse result of the `knowledge` word.
KnowledgeCommand knowledge_from_matches(ArgMatches& m);

}  // namespace tovak::cli
