#include "cli/grammar_skill.h"

#include "cli/extract.h"

namespace tovak::cli {

Command skill_commands(Command word) { return word; }

SkillCommand skill_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
