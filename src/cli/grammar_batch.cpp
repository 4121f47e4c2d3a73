#include "cli/grammar_batch.h"

#include "cli/extract.h"

namespace tovak::cli {

Command batch_commands(Command word) {
    word.subcommand(Command("run")
                        .about("Run a JSON array of automation steps (inline JSON or file path)")
                        .arg(Arg::positional("steps").required())
                        .arg(Arg::flag("continue_on_error")));
    word.subcommand(Command("validate")
                        .about("Validate a JSON array of automation steps without executing")
                        .arg(Arg::positional("steps").required()));
    return word;
}

BatchCommand batch_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "run") {
        BatchCommand::Run r;
        r.steps = req_text(sub, "steps");
        r.continue_on_error = req_flag(sub, "continue_on_error");
        return {r};
    }
    if (name == "validate") return {BatchCommand::Validate{req_text(sub, "steps")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
