#include "cli/grammar_log.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "support/unicode.h"

namespace tovak::cli {

Command log_commands(Command word) {
    word.subcommand(Command("list")
                        .about("Query action logs")
                        .arg(Arg::option("limit").short_name('n').usize().default_value(defaults::log_list_limit()))
                        .arg(Arg::option("grep"))
                        .arg(Arg::option("category"))
                        .arg(Arg::flag("errors"))
                        .arg(Arg::option("since")));
    word.subcommand(Command("stats").about("Show aggregated action log statistics"));
    word.subcommand(Command("clear").about("Clear stored action logs"));
    word.subcommand(Command("config").about("Show storage & config path"));
    word.subcommand(Command("set-dir")
                        .about("Set custom storage directory")
                        .arg(Arg::positional("path").path().required()));
    return word;
}

LogCommand log_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "list") {
        LogCommand::List l;
        l.limit = req_usize(sub, "limit");
        l.grep = sub.get_text("grep");
        l.category = sub.get_text("category");
        l.errors = req_flag(sub, "errors");
        l.since = sub.get_text("since");
        return {l};
    }
    if (name == "stats") return {LogCommand::Stats{}};
    if (name == "clear") return {LogCommand::Clear{}};
    if (name == "config") return {LogCommand::Config{}};
    if (name == "set-dir") {
        std::string path = req_text(sub, "path");
        // A folder named by blanks is never what was meant.
        if (is_blank(path)) invalid_value(path, "<PATH>", "the storage folder cannot be blank");
        return {LogCommand::SetDir{std::move(path)}};
    }
    unrecognized_sub(name);
}

}  // namespace tovak::cli
