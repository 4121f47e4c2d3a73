#include "cli/grammar_view.h"

#include "cli/extract.h"

namespace tovak::cli {

Command view_commands(Command word) { return word; }

ViewCommand view_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
