#include "cli/grammar_session.h"

#include "cli/extract.h"

namespace tovak::cli {

Command session_commands(Command word) { return word; }

SessionCommand session_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
