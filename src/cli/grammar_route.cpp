#include "cli/grammar_route.h"

#include "cli/extract.h"

namespace tovak::cli {

Command route_commands(Command word) { return word; }

RouteCommand route_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
