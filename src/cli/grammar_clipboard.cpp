#include "cli/grammar_clipboard.h"

#include "cli/extract.h"

namespace tovak::cli {

Command clipboard_commands(Command word) { return word; }

ClipboardCommand clipboard_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
