#include "cli/grammar_knowledge.h"

#include "cli/extract.h"

namespace tovak::cli {

Command knowledge_commands(Command word) {
    word.subcommand(Command("list").about("List all cached app knowledge entries"));
    word.subcommand(Command("get")
                        .about("Show knowledge entry for a specific app (e.g., gimp, audacity)")
                        .arg(Arg::positional("app").required()));
    word.subcommand(Command("set")
                        .about("Set or update app knowledge hints (dark OCR preference, popups, shortcuts, notes)")
                        .arg(Arg::positional("app").required())
                        .arg(Arg::option("prefer_dark").boolean())
                        .arg(Arg::option("popup_title"))
                        .arg(Arg::option("popup_key"))
                        .arg(Arg::option("shortcut").help("Shortcut recipe as NAME=key1,key2 (e.g., scale_confirm=alt+s)"))
                        .arg(Arg::option("note").help("Free-form note as KEY=VALUE")));
    word.subcommand(Command("clear")
                        .about("Clear cached knowledge for one app or all apps")
                        .arg(Arg::positional("app")));
    return word;
}

KnowledgeCommand knowledge_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "list") return {KnowledgeCommand::List{}};
    if (name == "get") return {KnowledgeCommand::Get{req_text(sub, "app")}};
    if (name == "set") {
        KnowledgeCommand::Set s;
        s.app = req_text(sub, "app");
        s.prefer_dark = sub.get_bool("prefer_dark");
        s.popup_title = sub.get_text("popup_title");
        s.popup_key = sub.get_text("popup_key");
        s.shortcut = sub.get_text("shortcut");
        s.note = sub.get_text("note");
        return {s};
    }
    if (name == "clear") return {KnowledgeCommand::Clear{sub.get_text("app")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
