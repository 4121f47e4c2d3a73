#include "cli/grammar_ui.h"

#include "cli/defaults.h"
#include "cli/extract.h"
#include "cli/grammar_common.h"

namespace tovak::cli {

Command ui_commands(Command word) {
    Command tree("tree");
    tree.group("Tree", {"window", "hwnd", "title", "process", "pid", "depth", "max", "interactive", "include_offscreen"});
    window_target_args(tree)
        .arg(Arg::option("process"))
        .arg(Arg::option("pid").u32())
        .arg(Arg::option("depth").short_name('d').usize().default_value(defaults::ui_tree_depth()))
        .arg(Arg::option("max").usize().default_value(defaults::ui_tree_max()))
        .arg(Arg::flag("interactive").short_name('i'))
        .arg(Arg::flag("include_offscreen"))
        .about("Dump UI element tree and assign @e1, @e2... session refs");
    word.subcommand(std::move(tree));
    Command find("find");
    find.group("Find", {"name", "control_type", "auto_id", "class_name", "enabled", "window", "hwnd", "title", "depth"})
        .arg(Arg::option("name"))
        .arg(control_type_opt())
        .arg(Arg::option("auto_id"))
        .arg(Arg::option("class_name"))
        .arg(Arg::flag("enabled"));
    window_target_args(find)
        .arg(Arg::option("depth").short_name('d').usize().default_value(defaults::ui_find_depth()))
        .about("Find matching UI elements");
    word.subcommand(std::move(find));
    word.subcommand(Command("inspect")
                        .group("Inspect", {"x", "y"})
                        .arg(Arg::positional("x").i32().required())
                        .arg(Arg::positional("y").i32().required())
                        .about("Inspect UI element under screen coordinate (x, y)"));
    Command click("click");
    click
        .group("Click", {"target", "name", "control_type", "auto_id", "class_name", "index", "window", "hwnd", "title",
                         "method", "button", "double"})
        .arg(Arg::positional("target"))
        .arg(Arg::option("name"))
        .arg(control_type_opt())
        .arg(Arg::option("auto_id"))
        .arg(Arg::option("class_name"))
        .arg(Arg::option("index").usize().default_value(defaults::ui_click_index()));
    window_target_args(click)
        .arg(Arg::option("method").default_value("auto"))
        .arg(Arg::option("button").default_value("left"))
        .arg(Arg::flag("double"))
        .about("Click or invoke a UI element by @eN ref or criteria");
    word.subcommand(std::move(click));
    Command type("type");
    type.group("Type", {"target_or_text", "text_arg", "name", "control_type", "auto_id", "index", "window", "hwnd",
                        "title", "method", "enter"})
        .arg(Arg::positional("target_or_text").required())
        .arg(Arg::positional("text_arg"))
        .arg(Arg::option("name"))
        .arg(control_type_opt())
        .arg(Arg::option("auto_id"))
        .arg(Arg::option("index").usize().default_value(defaults::ui_type_index()));
    window_target_args(type)
        .arg(Arg::option("method").default_value("auto"))
        .arg(Arg::flag("enter"))
        .about("Set text/value on an Edit/Document/input control");
    word.subcommand(std::move(type));
    Command toggle("toggle");
    toggle
        .group("Toggle",
               {"target", "state", "name", "control_type", "auto_id", "index", "window", "hwnd", "title"})
        .arg(Arg::positional("target"))
        .arg(Arg::option("state").default_value("toggle"))
        .arg(Arg::option("name"))
        .arg(control_type_opt())
        .arg(Arg::option("auto_id"))
        .arg(Arg::option("index").usize().default_value(defaults::ui_toggle_index()));
    window_target_args(toggle).about("Toggle checkbox/switch state (on|off|toggle)");
    word.subcommand(std::move(toggle));
    Command select("select");
    select.group("Select", {"target", "item", "name", "auto_id", "window", "hwnd", "title"})
        .arg(Arg::positional("target"))
        .arg(Arg::option("item"))
        .arg(Arg::option("name"))
        .arg(Arg::option("auto_id"));
    window_target_args(select).about("Select a ComboBox/List/Tab item");
    word.subcommand(std::move(select));
    Command scroll("scroll");
    scroll.group("Scroll", {"direction", "clicks", "target", "name", "window", "hwnd", "title"})
        .arg(Arg::positional("direction").required())
        .arg(Arg::option("clicks").i32().default_value(defaults::ui_scroll_clicks()))
        .arg(Arg::positional("target"))
        .arg(Arg::option("name"));
    window_target_args(scroll).about("Scroll a UI control or window");
    word.subcommand(std::move(scroll));
    return word;
}

UiCommand ui_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using U = UiCommand;
    if (name == "tree")
        return {U::Tree{s.get_text("window"), s.get_u64("hwnd"), s.get_text("title"), s.get_text("process"),
                        s.get_u32("pid"), req_usize(s, "depth"), req_usize(s, "max"), req_flag(s, "interactive"),
                        req_flag(s, "include_offscreen")}};
    if (name == "find")
        return {U::Find{s.get_text("name"), s.get_text("control_type"), s.get_text("auto_id"),
                        s.get_text("class_name"), req_flag(s, "enabled"), s.get_text("window"), s.get_u64("hwnd"),
                        s.get_text("title"), req_usize(s, "depth")}};
    if (name == "inspect") return {U::Inspect{req_i32(s, "x"), req_i32(s, "y")}};
    if (name == "click")
        return {U::Click{s.get_text("target"), s.get_text("name"), s.get_text("control_type"), s.get_text("auto_id"),
                         s.get_text("class_name"), req_usize(s, "index"), s.get_text("window"), s.get_u64("hwnd"),
                         s.get_text("title"), req_text(s, "method"), req_text(s, "button"), req_flag(s, "double")}};
    if (name == "type")
        return {U::Type{req_text(s, "target_or_text"), s.get_text("text_arg"), s.get_text("name"),
                        s.get_text("control_type"), s.get_text("auto_id"), req_usize(s, "index"), s.get_text("window"),
                        s.get_u64("hwnd"), s.get_text("title"), req_text(s, "method"), req_flag(s, "enter")}};
    if (name == "toggle")
        return {U::Toggle{s.get_text("target"), req_text(s, "state"), s.get_text("name"), s.get_text("control_type"),
                          s.get_text("auto_id"), req_usize(s, "index"), s.get_text("window"), s.get_u64("hwnd"),
                          s.get_text("title")}};
    if (name == "select")
        return {U::Select{s.get_text("target"), s.get_text("item"), s.get_text("name"), s.get_text("auto_id"),
                          s.get_text("window"), s.get_u64("hwnd"), s.get_text("title")}};
    if (name == "scroll")
        return {U::Scroll{req_text(s, "direction"), req_i32(s, "clicks"), s.get_text("target"), s.get_text("name"),
                          s.get_text("window"), s.get_u64("hwnd"), s.get_text("title")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
