#pragma once
// Grammar and command value of the `ocr` command word.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct OcrCommand {
    struct Read {
        std::optional<std::string> image;
        std::optional<uint64_t> monitor;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::optional<std::string> region;
        std::optional<std::string> lang;
        bool focus = false;
        bool dark = false;
        bool no_cache = false;
    };
    struct Find {
        std::string query;
        std::optional<std::string> window;
        std::optional<uint64_t> hwnd;
        std::optional<std::string> title;
        std::optional<std::string> region;
        std::optional<std::string> lang;
        bool click = false;
        bool double_click = false;  // `--double` (a C++ keyword as a field name)
        bool right = false;
        uint64_t index = 0;
        bool dark = false;
        bool escape_on_miss = false;
        bool no_cache = false;
    };

    // One alternative per subcommand, in declaration order.
    std::variant<Read, Find> value;
};

// Appends the `ocr` subcommands to the begun command word.
Command ocr_commands(Command word);
// Builds the value from the parse result of the `ocr` word.
OcrCommand ocr_from_matches(ArgMatches& m);

}  // namespace tovak::cli
