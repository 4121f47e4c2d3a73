#include "cli/grammar_window.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

// A subcommand naming its window by an optional target word plus the filter options.
Command targeted(const char* name, const char* group, const char* about, std::vector<Arg> own = {}) {
    Command c(name);
    c.group(group);
    c.arg(Arg::positional("target"));
    for (auto& a : own) c.arg(std::move(a));
    c = win_filter_args(std::move(c));
    c.about(about);
    return c;
}

}  // namespace

Command window_commands(Command word) {
    word.subcommand(Command("list")
                        .group("List", {"all", "title", "process", "pid", "class_name"})
                        .arg(Arg::flag("all").short_name('a'))
                        .arg(Arg::option("title"))
                        .arg(Arg::option("process"))
                        .arg(Arg::option("pid").u32())
                        .arg(Arg::option("class_name"))
                        .about("List open desktop windows"));
    word.subcommand(Command("active").about("Show current foreground window"));
    word.subcommand(targeted("focus", "Focus", "Bring target window to foreground"));
    word.subcommand(targeted("minimize", "Minimize", "Minimize window"));
    word.subcommand(targeted("maximize", "Maximize", "Maximize window"));
    word.subcommand(targeted("restore", "Restore", "Restore window from minimized/maximized state"));
    word.subcommand(targeted("hide", "Hide", "Hide window"));
    word.subcommand(targeted("show", "Show", "Show window"));
    word.subcommand(targeted("topmost", "Topmost", "Toggle Always-On-Top", {Arg::flag("off")}));
    word.subcommand(targeted("move", "Move", "Move and/or resize window",
                             {Arg::option("x").i32(), Arg::option("y").i32(), Arg::option("width").i32(),
                              Arg::option("height").i32()}));
    word.subcommand(targeted("close", "Close", "Close (or force-kill) a window", {Arg::flag("force")}));
    word.subcommand(targeted(
        "dismiss", "Dismiss",
        "Dismiss lingering dropdown menus or modal dialogs via Escape until target window regains focus",
        {Arg::option("max_escapes")
             .u32()
             .default_value(defaults::window_dismiss_max_escapes())
             .help("Maximum Escape key presses to send (default: 3)"),
         Arg::option("delay_ms")
             .u64()
             .default_value(defaults::window_dismiss_delay_ms())
             .help("Delay in milliseconds after each Escape press (default: 150)")}));
    return word;
}

WindowCommand window_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using W = WindowCommand;
    if (name == "list")
        return {W::List{req_flag(s, "all"), s.get_text("title"), s.get_text("process"), s.get_u32("pid"),
                        s.get_text("class_name")}};
    if (name == "active") return {W::Active{}};
    if (name == "focus") return {W::Focus{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "minimize") return {W::Minimize{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "maximize") return {W::Maximize{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "restore") return {W::Restore{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "hide") return {W::Hide{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "show") return {W::Show{s.get_text("target"), win_filter_from_matches(s)}};
    if (name == "topmost")
        return {W::Topmost{s.get_text("target"), req_flag(s, "off"), win_filter_from_matches(s)}};
    if (name == "move")
        return {W::Move{s.get_text("target"), s.get_i32("x"), s.get_i32("y"), s.get_i32("width"),
                        s.get_i32("height"), win_filter_from_matches(s)}};
    if (name == "close")
        return {W::Close{s.get_text("target"), req_flag(s, "force"), win_filter_from_matches(s)}};
    if (name == "dismiss")
        return {W::Dismiss{s.get_text("target"), req_u32(s, "max_escapes"), req_u64(s, "delay_ms"),
                           win_filter_from_matches(s)}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
