#include "cli/grammar_skill.h"

#include "cli/extract.h"

namespace tovak::cli {

Command skill_commands(Command word) {
    word.subcommand(Command("status").about("Show installed SKILL.md status for local agents"));
    word.subcommand(Command("install")
                        .about("Install embedded SKILL.md into agent skill directories (all|agy|claude|codex)")
                        .arg(Arg::positional("target").default_value("all")));
    return word;
}

SkillCommand skill_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "status") return {SkillCommand::Status{}};
    if (name == "install") return {SkillCommand::Install{req_text(sub, "target")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
