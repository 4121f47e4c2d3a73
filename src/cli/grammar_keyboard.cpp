#include "cli/grammar_keyboard.h"

#include "cli/extract.h"

namespace tovak::cli {

Command keyboard_commands(Command word) { return word; }

KeyboardCommand keyboard_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
