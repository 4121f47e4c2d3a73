#include "cli/grammar_ui.h"

#include "cli/extract.h"

namespace tovak::cli {

Command ui_commands(Command word) { return word; }

UiCommand ui_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
