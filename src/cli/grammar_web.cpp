#include "cli/grammar_web.h"

#include "cli/extract.h"

namespace tovak::cli {

Command web_commands(Command word) { return word; }

WebCommand web_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
