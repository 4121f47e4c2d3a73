#include "cli/grammar_resume.h"

#include "cli/extract.h"

namespace tovak::cli {

Command resume_commands(Command word) { return word; }

ResumeCommand resume_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
