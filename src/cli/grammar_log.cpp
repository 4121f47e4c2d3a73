#include "cli/grammar_log.h"

#include "cli/extract.h"

namespace tovak::cli {

Command log_commands(Command word) { return word; }

LogCommand log_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
