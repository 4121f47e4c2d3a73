#pragma once
// Grammar and command value of the `keyboard` command word.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct KeyboardCommand {
    struct Press {
        std::vector<std::string> combos{};
        uint64_t interval_ms{};
        bool operator==(const Press&) const = default;
    };
    struct Hotkey {
        std::string combo{};
        bool operator==(const Hotkey&) const = default;
    };
    struct Type {
        std::string text{};
        uint64_t delay_ms{};
        bool clear{};
        bool enter{};
        bool operator==(const Type&) const = default;
    };
    struct Down {
        std::string key{};
        bool operator==(const Down&) const = default;
    };
    struct Up {
        std::string key{};
        bool operator==(const Up&) const = default;
    };
    // One alternative per subcommand, in declaration order.
    std::variant<Press, Hotkey, Type, Down, Up> value;
    bool operator==(const KeyboardCommand&) const = default;
};

// Appends the `keyboard` subcommands to the begun command word.
Command keyboard_commands(Command word);
// Builds the value from the parse result of the `keyboard` word.
KeyboardCommand keyboard_from_matches(ArgMatches& m);

}  // namespace tovak::cli
