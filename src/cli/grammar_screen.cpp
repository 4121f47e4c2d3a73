#include "cli/grammar_screen.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

Command screen_commands(Command word) {
    Command capture("capture");
    capture.about("Capture screen, display, window, or region to PNG")
        .group("Capture", {"output", "monitor", "window", "hwnd", "title", "region", "annotate", "grid", "scale", "focus"})
        .arg(output_opt())
        .arg(monitor_opt());
    window_target_args(capture)
        .arg(region_opt())
        .arg(Arg::flag("annotate").short_name('a'))
        .arg(Arg::flag("grid").short_name('g'))
        .arg(Arg::option("scale").f64().default_value(defaults::screen_capture_scale()))
        .arg(Arg::flag("focus"));
    word.subcommand(std::move(capture));
    word.subcommand(
        Command("pixel")
            .about("Inspect RGBA color of a screen pixel")
            .group("Pixel", {"x", "y"})
            .arg(Arg::positional("x").i32().required())
            .arg(Arg::positional("y").i32().required()));
    return word;
}

ScreenCommand screen_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "capture") {
        ScreenCommand::Capture c;
        c.output = sub.get_text("output");
        c.monitor = sub.get_usize("monitor");
        read_window_target(sub, c);
        c.region = sub.get_text("region");
        c.annotate = req_flag(sub, "annotate");
        c.grid = req_flag(sub, "grid");
        c.scale = req_f64(sub, "scale");
        // A factor of 0, below 0 or NaN gives no size: the capture would be written unscaled.
        if (!(c.scale > 0.0))
            invalid_value(sub.get_many("scale").front(), "--scale <SCALE>", "the scale must be a number above 0");
        c.focus = req_flag(sub, "focus");
        return {c};
    }
    if (name == "pixel") {
        ScreenCommand::Pixel p;
        p.x = req_i32(sub, "x");
        p.y = req_i32(sub, "y");
        return {p};
    }
    unrecognized_sub(name);
}

}  // namespace tovak::cli
