#include "cli/grammar_window_filter.h"

namespace tovak::cli {

Command win_filter_args(Command sub) {
    sub.group("WinFilterArgs", {"hwnd", "title", "process", "pid"});
    sub.arg(Arg::option("hwnd").u64());
    sub.arg(Arg::option("title"));
    sub.arg(Arg::option("process"));
    sub.arg(Arg::option("pid").u32());
    return sub;
}

WinFilterArgs win_filter_from_matches(ArgMatches& m) {
    WinFilterArgs f;
    f.hwnd = m.get_u64("hwnd");
    f.title = m.get_text("title");
    f.process = m.get_text("process");
    f.pid = m.get_u32("pid");
    return f;
}

}  // namespace tovak::cli
