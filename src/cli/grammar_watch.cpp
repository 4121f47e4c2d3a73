#include "cli/grammar_watch.h"

#include "cli/extract.h"

namespace tovak::cli {

Command watch_commands(Command word) { return word; }

WatchCommand watch_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
