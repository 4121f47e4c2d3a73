#pragma once
// The window filter options `--hwnd`, `--title`, `--process`, `--pid` that ten
// `window` subcommands carry after their own arguments, and their value.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/argparse.h"

namespace tovak::cli {

struct WinFilterArgs {
    std::optional<uint64_t> hwnd;
    std::optional<std::string> title;
    std::optional<std::string> process;
    std::optional<uint32_t> pid;
};

// Appends the group `WinFilterArgs` and the four options to a subcommand.
Command win_filter_args(Command sub);
// Reads the four options; each is absent when not given. Never fails.
WinFilterArgs win_filter_from_matches(ArgMatches& m);

}  // namespace tovak::cli
