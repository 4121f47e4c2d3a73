#include "cli/grammar_wait.h"

#include "cli/extract.h"

namespace tovak::cli {

Command wait_commands(Command word) { return word; }

WaitCommand wait_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
