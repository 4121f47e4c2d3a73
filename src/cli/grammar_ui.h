#pragma once
// Grammar and command value of the `ui` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct UiCommand {
    struct Tree {
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::optional<std::string> process;
        std::optional<uint32_t> pid;
        uint64_t depth = 10;
        uint64_t max = 300;
        bool interactive = false;
        bool include_offscreen = false;
    };
    struct Find {
        std::optional<std::string> name;
        std::optional<std::string> control_type;
        std::optional<std::string> auto_id;
        std::optional<std::string> class_name;
        bool enabled = false;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        uint64_t depth = 10;
    };
    struct Inspect {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct Click {
        std::optional<std::string> target;
        std::optional<std::string> name;
        std::optional<std::string> control_type;
        std::optional<std::string> auto_id;
        std::optional<std::string> class_name;
        uint64_t index = 0;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::string method = "auto";
        std::string button = "left";
        bool double_click = false;  // `--double` (a C++ keyword as a field name)
    };
    struct Type {
        std::string target_or_text;
        std::optional<std::string> text_arg;
        std::optional<std::string> name;
        std::optional<std::string> control_type;
        std::optional<std::string> auto_id;
        uint64_t index = 0;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::string method = "auto";
        bool enter = false;
    };
    struct Toggle {
        std::optional<std::string> target;
        std::string state = "toggle";
        std::optional<std::string> name;
        std::optional<std::string> control_type;
        std::optional<std::string> auto_id;
        uint64_t index = 0;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
    };
    struct Select {
        std::optional<std::string> target;
        std::optional<std::string> item;
        std::optional<std::string> name;
        std::optional<std::string> auto_id;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
    };
    struct Scroll {
        std::string direction;
        int32_t clicks = 3;
        std::optional<std::string> target;
        std::optional<std::string> name;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Tree, Find, Inspect, Click, Type, Toggle, Select, Scroll> value;
};

// Appends the `ui` subcommands to the begun command word.
Command ui_commands(Command word);
// Builds the value from the parse result of the `ui` word.
UiCommand ui_from_matches(ArgMatches& m);

}  // namespace tovak::cli
