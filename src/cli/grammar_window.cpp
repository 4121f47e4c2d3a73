#include "cli/grammar_window.h"

#include "cli/extract.h"

namespace tovak::cli {

Command window_commands(Command word) { return word; }

WindowCommand window_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
