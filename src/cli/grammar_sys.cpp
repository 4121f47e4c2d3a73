#include "cli/grammar_sys.h"

#include "cli/extract.h"

namespace tovak::cli {

Command sys_commands(Command word) { return word; }

SysCommand sys_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
