#pragma once
// Grammar and command value of the `mouse` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/argparse.h"

namespace tovak::cli {

struct MouseCommand {
    struct Pos {};
    struct Move {
        int32_t x = 0;
        int32_t y = 0;
        uint64_t duration_ms = 0;
        bool relative = false;
    };
    struct Click {
        std::string x_or_ref;  // "100", "100,200" or a ref such as "@e3"
        std::optional<int32_t> y;
        std::string button = "left";
        uint32_t count = 1;
        std::vector<std::string> modifiers;  // `--mod`, in command-line order
        uint64_t duration_ms = 0;
    };
    struct RightClick {
        std::string x_or_ref;
        std::optional<int32_t> y;
    };
    struct DoubleClick {
        std::string x_or_ref;
        std::optional<int32_t> y;
    };
    struct MiddleClick {
        std::string x_or_ref;
        std::optional<int32_t> y;
    };
    struct Down {
        std::string button = "left";
        std::optional<int32_t> x;
        std::optional<int32_t> y;
    };
    struct Up {
        std::string button = "left";
        std::optional<int32_t> x;
        std::optional<int32_t> y;
    };
    struct Drag {
        int32_t x1 = 0;
        int32_t y1 = 0;
        int32_t x2 = 0;
        int32_t y2 = 0;
        std::string button = "left";
        uint64_t duration_ms = 200;
    };
    struct Scroll {
        int32_t clicks = 0;
        bool horizontal = false;
        std::optional<int32_t> x;
        std::optional<int32_t> y;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Pos, Move, Click, RightClick, DoubleClick, MiddleClick, Down, Up, Drag, Scroll> value;
};

// Appends the `mouse` subcommands to the begun command word.
Command mouse_commands(Command word);
// Builds the value from the parse result of the `mouse` word.
MouseCommand mouse_from_matches(ArgMatches& m);

}  // namespace tovak::cli
