#include "cli/grammar_clipboard.h"

#include "cli/extract.h"

namespace tovak::cli {

Command clipboard_commands(Command word) {
    word.subcommand(Command("get").about("Read clipboard text"));
    word.subcommand(Command("set")
                        .about("Write text to clipboard")
                        .group("Set", {"text"})
                        .arg(Arg::positional("text").required()));
    word.subcommand(Command("clear").about("Empty clipboard"));
    return word;
}

ClipboardCommand clipboard_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "get") return {ClipboardCommand::Get{}};
    if (name == "set") return {ClipboardCommand::Set{req_text(sub, "text")}};
    if (name == "clear") return {ClipboardCommand::Clear{}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
