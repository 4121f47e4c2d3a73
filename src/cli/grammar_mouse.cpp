#include "cli/grammar_mouse.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

// `right-click`, `double-click`, `middle-click`: a target and nothing else.
Command fixed_click(const char* name, const char* group, const char* about) {
    return Command(name)
        .group(group, {"x_or_ref", "y"})
        .arg(Arg::positional("x_or_ref").required())
        .arg(Arg::positional("y").i32())
        .about(about);
}

// `down` and `up`.
Command button_state(const char* name, const char* group, const char* about) {
    return Command(name)
        .group(group, {"button", "x", "y"})
        .arg(Arg::option("button").default_value("left"))
        .arg(Arg::option("x").i32())
        .arg(Arg::option("y").i32())
        .about(about);
}

}  // namespace

Command mouse_commands(Command word) {
    word.subcommand(Command("pos").about("Print current cursor coordinates"));
    word.subcommand(Command("move")
                        .group("Move", {"x", "y", "duration_ms", "relative"})
                        .arg(Arg::positional("x").i32().required())
                        .arg(Arg::positional("y").i32().required())
                        .arg(Arg::option("duration_ms").u64().default_value(defaults::mouse_move_duration_ms()))
                        .arg(Arg::flag("relative").short_name('r'))
                        .about("Move cursor to (x, y) or by relative offset"));
    word.subcommand(Command("click")
                        .group("Click", {"x_or_ref", "y", "button", "count", "modifiers", "duration_ms"})
                        .arg(Arg::positional("x_or_ref").required())
                        .arg(Arg::positional("y").i32())
                        .arg(Arg::option("button").default_value("left"))
                        .arg(Arg::option("count").u32().default_value(defaults::mouse_click_count()))
                        .arg(Arg::option("modifiers").long_name("mod").multiple())
                        .arg(Arg::option("duration_ms").u64().default_value(defaults::mouse_click_duration_ms()))
                        .about("Click at coordinates or @eN/@tN ref"));
    word.subcommand(fixed_click("right-click", "RightClick", "Right click at coordinates or ref"));
    word.subcommand(fixed_click("double-click", "DoubleClick", "Double click at coordinates or ref"));
    word.subcommand(fixed_click("middle-click", "MiddleClick", "Middle click at coordinates or ref"));
    word.subcommand(button_state("down", "Down", "Press and hold mouse button"));
    word.subcommand(button_state("up", "Up", "Release mouse button"));
    word.subcommand(Command("drag")
                        .group("Drag", {"x1", "y1", "x2", "y2", "button", "duration_ms"})
                        .arg(Arg::positional("x1").i32().required())
                        .arg(Arg::positional("y1").i32().required())
                        .arg(Arg::positional("x2").i32().required())
                        .arg(Arg::positional("y2").i32().required())
                        .arg(Arg::option("button").default_value("left"))
                        .arg(Arg::option("duration_ms").u64().default_value(defaults::mouse_drag_duration_ms()))
                        .about("Drag from (x1, y1) to (x2, y2)"));
    word.subcommand(Command("scroll")
                        .group("Scroll", {"clicks", "horizontal", "x", "y"})
                        .arg(Arg::positional("clicks").i32().required())
                        .arg(Arg::flag("horizontal"))
                        .arg(Arg::option("x").i32())
                        .arg(Arg::option("y").i32())
                        .about("Scroll wheel vertically or horizontally"));
    return word;
}

MouseCommand mouse_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using M = MouseCommand;
    if (name == "pos") return {M::Pos{}};
    if (name == "move")
        return {M::Move{req_i32(s, "x"), req_i32(s, "y"), req_u64(s, "duration_ms"), req_flag(s, "relative")}};
    if (name == "click")
        return {M::Click{req_text(s, "x_or_ref"), s.get_i32("y"), req_text(s, "button"), req_u32(s, "count"),
                         s.get_many("modifiers"), req_u64(s, "duration_ms")}};
    if (name == "right-click") return {M::RightClick{req_text(s, "x_or_ref"), s.get_i32("y")}};
    if (name == "double-click") return {M::DoubleClick{req_text(s, "x_or_ref"), s.get_i32("y")}};
    if (name == "middle-click") return {M::MiddleClick{req_text(s, "x_or_ref"), s.get_i32("y")}};
    if (name == "down") return {M::Down{req_text(s, "button"), s.get_i32("x"), s.get_i32("y")}};
    if (name == "up") return {M::Up{req_text(s, "button"), s.get_i32("x"), s.get_i32("y")}};
    if (name == "drag")
        return {M::Drag{req_i32(s, "x1"), req_i32(s, "y1"), req_i32(s, "x2"), req_i32(s, "y2"), req_text(s, "button"),
                        req_u64(s, "duration_ms")}};
    if (name == "scroll")
        return {M::Scroll{req_i32(s, "clicks"), req_flag(s, "horizontal"), s.get_i32("x"), s.get_i32("y")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
