#include "cli/grammar_screen.h"

#include "cli/extract.h"

namespace tovak::cli {

Command screen_commands(Command word) { return word; }

ScreenCommand screen_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
