#include "cli/grammar_session.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

Command session_commands(Command word) {
    word.subcommand(Command("status").about("Show session metadata and ref counts"));
    word.subcommand(Command("history")
                        .about("Show recent session history")
                        .arg(Arg::option("limit").short_name('n').usize().default_value(defaults::session_history_limit())));
    word.subcommand(Command("clear").about("Clear session state"));
    word.subcommand(Command("undo").about("Undo last reversible action"));
    word.subcommand(Command("redo").about("Redo previously undone action"));
    word.subcommand(Command("path").about("Show session JSON file path"));
    return word;
}

SessionCommand session_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "status") return {SessionCommand::Status{}};
    if (name == "history") return {SessionCommand::History{req_usize(sub, "limit")}};
    if (name == "clear") return {SessionCommand::Clear{}};
    if (name == "undo") return {SessionCommand::Undo{}};
    if (name == "redo") return {SessionCommand::Redo{}};
    if (name == "path") return {SessionCommand::Path{}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
