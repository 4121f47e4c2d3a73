#include "cli/grammar_app.h"

#include "cli/extract.h"

namespace tovak::cli {

Command app_commands(Command word) { return word; }

AppCommand app_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
