#pragma once
// Grammar and command value of the `ocr` command word.
#include <variant>

#include "cli/argparse.h"

namespace tovak::cli {

struct OcrCommand {
    // One alternative per subcommand, in declaration order.
    std::variant<std::monostate> value;
};

// Appends the `ocr` subcommands to the begun command word.
Command ocr_commands(Command word);
// Builds the value from the parse result of the `ocr` word.
OcrCommand ocr_from_matches(ArgMatches& m);

}  // namespace tovak::cli
