#pragma once
// Argument sets that several command words declare in one form, and the readers
// that fill the matching fields of their command values.
#include <cstddef>
#include <string>

#include "cli/argparse.h"
#include "cli/extract.h"

namespace tovak::cli {

// `--window/-w <WINDOW>`, `--hwnd <HWND>`, `--title <TITLE>`: the window a desktop command works on.
Command& window_target_args(Command& c);
// `--window/-w <WINDOW>`, a window title or ref on its own.
Arg window_opt();
// `--monitor/-m <MONITOR>`, a display index.
Arg monitor_opt();
// `--region/-r <REGION>`, a screen rectangle.
Arg region_opt();
// `--output/-o <OUTPUT>`, the image file to write.
Arg output_opt();
// The element criterion `--type`, stored under the id `control_type`.
Arg control_type_opt();
// `--timeout-ms` and `--interval-ms` of a polling command, with its own defaults.
Command& timing_args(Command& c, const std::string& timeout_ms, const std::string& interval_ms);

// Fills `window`, `hwnd` and `title` from `window_target_args`.
template <class V>
void read_window_target(const ArgMatches& m, V& v) {
    v.window = m.get_text("window");
    v.hwnd = m.get_u64("hwnd");
    v.title = m.get_text("title");
}

// One reader per subcommand of a word, chosen by the subcommand's name.
template <class Value>
struct SubReader {
    const char* word;
    Value (*read)(const ArgMatches&);
};

// The value of the chosen subcommand, read by the table's reader of that name.
template <class Value, std::size_t N>
Value read_subcommand(ArgMatches& m, const SubReader<Value> (&readers)[N]) {
    auto [name, sub] = take_sub(m);
    for (const SubReader<Value>& r : readers)
        if (name == r.word) return r.read(sub);
    unrecognized_sub(name);
}

}  // namespace tovak::cli
