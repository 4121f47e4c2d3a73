#include "cli/grammar_mouse.h"

#include "cli/extract.h"

namespace tovak::cli {

Command mouse_commands(Command word) { return word; }

MouseCommand mouse_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
