#include "cli/grammar_watch.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

Command watch_commands(Command word) {
    // The option names are also read by the daemon's own command line (watch_daemon_args).
    word.subcommand(Command("start")
                        .about("Start background UI/OCR observation cache daemon")
                        .arg(Arg::option("interval_ms").u64().default_value(defaults::watch_start_interval_ms()))
                        .arg(Arg::flag("no_ocr"))
                        .arg(Arg::flag("no_dark_auto"))
                        .arg(Arg::flag("foreground"))
                        .arg(Arg::option("max_secs").u64()));
    word.subcommand(Command("status").about("Inspect watcher status and latest cached snapshot"));
    word.subcommand(Command("stop").about("Stop background watch daemon"));
    return word;
}

WatchCommand watch_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "start") {
        WatchCommand::Start s;
        s.interval_ms = req_u64(sub, "interval_ms");
        s.no_ocr = req_flag(sub, "no_ocr");
        s.no_dark_auto = req_flag(sub, "no_dark_auto");
        s.foreground = req_flag(sub, "foreground");
        s.max_secs = sub.get_u64("max_secs");
        return {s};
    }
    if (name == "status") return {WatchCommand::Status{}};
    if (name == "stop") return {WatchCommand::Stop{}};
    unrecognized_sub(name);
}

std::vector<std::string> watch_daemon_args(const WatchCommand::Start& start) {
    std::vector<std::string> args{"watch", "start", "--foreground", "--interval-ms", std::to_string(start.interval_ms)};
    if (start.no_ocr) args.push_back("--no-ocr");
    if (start.no_dark_auto) args.push_back("--no-dark-auto");
    if (start.max_secs) {
        args.push_back("--max-secs");
        args.push_back(std::to_string(*start.max_secs));
    }
    return args;
}

}  // namespace tovak::cli
