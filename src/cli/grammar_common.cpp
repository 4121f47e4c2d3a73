#include "cli/grammar_common.h"

namespace tovak::cli {

Command& window_target_args(Command& c) { return c.arg(window_opt()).arg(Arg::option("hwnd").u64()).arg(Arg::option("title")); }

Arg window_opt() { return Arg::option("window").short_name('w'); }
Arg monitor_opt() { return Arg::option("monitor").short_name('m').usize(); }
Arg region_opt() { return Arg::option("region").short_name('r'); }
Arg output_opt() { return Arg::option("output").short_name('o').path(); }
Arg control_type_opt() { return Arg::option("control_type").long_name("type"); }

Command& timing_args(Command& c, const std::string& timeout_ms, const std::string& interval_ms) {
    return c.arg(Arg::option("timeout_ms").u64().default_value(timeout_ms))
        .arg(Arg::option("interval_ms").u64().default_value(interval_ms));
}

}  // namespace tovak::cli
