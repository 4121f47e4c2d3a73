#include "cli/grammar_mobile.h"

#include "cli/extract.h"

namespace tovak::cli {

Command mobile_commands(Command word) { return word; }

MobileCommand mobile_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
