// Placeholder until the interactive REPL is built: it ends at once.
#include "cli/repl.h"

#include <cstdio>

namespace tovak::cli {

int repl(bool, std::optional<std::string>) {
    std::fputs("Goodbye.\n", stdout);
    std::fflush(stdout);
    return 0;
}

void repl_help() {
    std::fputs("The interactive REPL is not available in this build yet.\n", stdout);
    std::fflush(stdout);
}

}  // namespace tovak::cli
