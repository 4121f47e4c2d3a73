#include "cli/grammar_process.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

Command process_commands(Command word) {
    word.subcommand(Command("list")
                        .group("List", {"query", "windowed", "sort", "limit"})
                        .arg(Arg::option("query"))
                        .arg(Arg::flag("windowed"))
                        .arg(Arg::option("sort").default_value("memory"))
                        .arg(Arg::option("limit").short_name('n').usize().default_value(defaults::process_list_limit()))
                        .about("List running processes"));
    // Program arguments that begin with a hyphen follow `--`; `--show` keeps its
    // window mode here because the start-up desktop pre-scan leaves it in place.
    word.subcommand(Command("run")
                        .group("Run", {"executable", "args", "raw_args", "cwd", "elevated", "wait", "timeout", "show",
                                       "detect_window_ms"})
                        .arg(Arg::positional("executable").required())
                        .arg(Arg::positional("args").multiple())
                        .arg(Arg::option("raw_args"))
                        .arg(Arg::option("cwd"))
                        .arg(Arg::flag("elevated"))
                        .arg(Arg::flag("wait"))
                        .arg(Arg::option("timeout").f64().default_value(defaults::process_run_timeout()))
                        .arg(Arg::option("show").default_value("show"))
                        .arg(Arg::option("detect_window_ms")
                                 .u64()
                                 .default_value(defaults::process_run_detect_window_ms()))
                        .about("Launch a process (with optional elevation, wait, timeout)"));
    word.subcommand(Command("kill")
                        .group("Kill", {"target", "tree"})
                        .arg(Arg::positional("target").required())
                        .arg(Arg::flag("tree"))
                        .about("Terminate a process by PID or name"));
    return word;
}

ProcessCommand process_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using P = ProcessCommand;
    if (name == "list")
        return {P::List{s.get_text("query"), req_flag(s, "windowed"), req_text(s, "sort"), req_usize(s, "limit")}};
    if (name == "run")
        return {P::Run{req_text(s, "executable"), s.get_many("args"), s.get_text("raw_args"), s.get_text("cwd"),
                       req_flag(s, "elevated"), req_flag(s, "wait"), req_f64(s, "timeout"), req_text(s, "show"),
                       req_u64(s, "detect_window_ms")}};
    if (name == "kill") return {P::Kill{req_text(s, "target"), req_flag(s, "tree")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
