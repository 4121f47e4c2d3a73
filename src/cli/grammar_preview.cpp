#include "cli/grammar_preview.h"

#include "cli/extract.h"

namespace tovak::cli {

Command preview_commands(Command word) { return word; }

PreviewCommand preview_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
