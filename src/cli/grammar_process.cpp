#include "cli/grammar_process.h"

#include "cli/extract.h"

namespace tovak::cli {

Command process_commands(Command word) { return word; }

ProcessCommand process_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
