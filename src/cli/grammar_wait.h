#pragma once
// Grammar and command value of the `wait` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct WaitCommand {
    struct Window {
        std::optional<std::string> title;
        std::optional<std::string> process;
        bool gone = false;
        bool focus = false;
        uint64_t timeout_ms = 15000;
        uint64_t interval_ms = 250;
    };
    struct Ui {
        std::optional<std::string> name;
        std::optional<std::string> control_type;
        std::optional<std::string> auto_id;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        bool enabled = false;
        bool gone = false;
        bool click = false;
        uint64_t timeout_ms = 15000;
        uint64_t interval_ms = 300;
    };
    struct Ocr {
        std::string query;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::optional<std::string> region;
        bool gone = false;
        bool click = false;
        uint64_t timeout_ms = 15000;
        uint64_t interval_ms = 400;
    };
    struct Process {
        std::string target;
        bool gone = false;
        uint64_t timeout_ms = 30000;
        uint64_t interval_ms = 300;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Window, Ui, Ocr, Process> value;
};

// Appends the `wait` subcommands to the begun command word.
Command wait_commands(Command word);
// Builds the value from the parse result of the `wait` word.
WaitCommand wait_from_matches(ArgMatches& m);

}  // namespace tovak::cli
