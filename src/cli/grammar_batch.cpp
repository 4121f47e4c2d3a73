#include "cli/grammar_batch.h"

#include "cli/extract.h"

namespace tovak::cli {

Command batch_commands(Command word) { return word; }

BatchCommand batch_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
