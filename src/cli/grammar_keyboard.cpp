#include "cli/grammar_keyboard.h"

#include "backend/input_core.h"
#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

// A chord of blanks and "+" only would press nothing while the result names it.
std::string chord_with_keys(const std::string& chord, const char* display) {
    if (input::split_chord(chord).empty()) invalid_value(chord, display, "the chord names no key");
    return chord;
}

}  // namespace

Command keyboard_commands(Command word) {
    word.subcommand(Command("press")
                        .about("Press keys or combos (e.g., ctrl+s enter)")
                        .group("Press", {"combos", "interval_ms"})
                        .arg(Arg::positional("combos").multiple().required())
                        .arg(Arg::option("interval_ms").u64().default_value(defaults::keyboard_press_interval_ms())));
    word.subcommand(Command("hotkey")
                        .about("Alias for hotkey combo")
                        .group("Hotkey", {"combo"})
                        .arg(Arg::positional("combo").required()));
    word.subcommand(Command("type")
                        .about("Type Unicode/Korean text directly")
                        .group("Type", {"text", "delay_ms", "clear", "enter"})
                        .arg(Arg::positional("text").required())
                        .arg(Arg::option("delay_ms").u64().default_value(defaults::keyboard_type_delay_ms()))
                        .arg(Arg::flag("clear"))
                        .arg(Arg::flag("enter")));
    word.subcommand(Command("down")
                        .about("Hold key down")
                        .group("Down", {"key"})
                        .arg(Arg::positional("key").required()));
    word.subcommand(Command("up")
                        .about("Release key")
                        .group("Up", {"key"})
                        .arg(Arg::positional("key").required()));
    return word;
}

KeyboardCommand keyboard_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "press") {
        KeyboardCommand::Press p;
        for (const std::string& combo : sub.get_many("combos")) p.combos.push_back(chord_with_keys(combo, "<COMBOS>..."));
        p.interval_ms = req_u64(sub, "interval_ms");
        return {p};
    }
    if (name == "hotkey") return {KeyboardCommand::Hotkey{chord_with_keys(req_text(sub, "combo"), "<COMBO>")}};
    if (name == "type") {
        KeyboardCommand::Type t;
        t.text = req_text(sub, "text");
        t.delay_ms = req_u64(sub, "delay_ms");
        t.clear = req_flag(sub, "clear");
        t.enter = req_flag(sub, "enter");
        return {t};
    }
    if (name == "down") return {KeyboardCommand::Down{req_text(sub, "key")}};
    if (name == "up") return {KeyboardCommand::Up{req_text(sub, "key")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
