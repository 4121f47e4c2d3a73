#include "cli/grammar_resume.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// True when `rest` holds nothing but blanks and the `--json`/`-j` switch.
bool only_json_switches(const std::string& rest) {
    size_t i = 0;
    while (i < rest.size()) {
        if (is_space(rest[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < rest.size() && !is_space(rest[end])) ++end;
        std::string word = rest.substr(i, end - i);
        if (word != "--json" && word != "-j") return false;
        i = end;
    }
    return true;
}

// The logon task writes the storage folder in double quotes. When the folder ends
// in a backslash, Windows' command-line splitting reads the closing `\"` as a
// literal quote (2n+1 backslashes before a quote become n backslashes and the
// quote), so the folder arrives as `C:\Data" --json`. A double quote cannot occur
// in a Windows path, so such a word is turned back into the folder as written;
// the swallowed `--json` only chose the error format. Any other word is kept.
std::string storage_dir_from_word(const std::string& word) {
    size_t quote = word.find('"');
    if (quote == std::string::npos || !only_json_switches(word.substr(quote + 1))) return word;
    size_t start = quote;
    while (start > 0 && word[start - 1] == '\\') --start;
    size_t kept = quote - start;
    return word.substr(0, start) + std::string(2 * kept + 1, '\\');
}

}  // namespace

Command resume_commands(Command word) {
    word.subcommand(Command("autologon")
                        .about("Inspect or configure OS autologon")
                        .group("Autologon", {"enable", "disable", "username", "password", "domain", "skip_lockscreen"})
                        .arg(Arg::flag("enable"))
                        .arg(Arg::flag("disable"))
                        .arg(Arg::option("username"))
                        .arg(Arg::option("password").default_value(""))
                        .arg(Arg::option("domain"))
                        .arg(Arg::flag("skip_lockscreen")));
    word.subcommand(Command("register-boot").about("Ensure OS boot continuation task is registered"));
    word.subcommand(Command("add")
                        .about("Enqueue a task to resume automatically after OS reboot")
                        .group("Add", {"agent", "prompt", "command", "cwd", "model", "effort", "conversation_id",
                                       "continue_last", "note"})
                        .arg(Arg::option("agent").default_value(""))
                        .arg(Arg::option("prompt").default_value(""))
                        .arg(Arg::option("command").default_value(""))
                        .arg(Arg::option("cwd").path())
                        .arg(Arg::option("model"))
                        .arg(Arg::option("effort"))
                        .arg(Arg::option("conversation_id"))
                        .arg(Arg::flag("continue_last"))
                        .arg(Arg::option("note").default_value("")));
    word.subcommand(Command("list").about("List queued & completed resume tasks"));
    word.subcommand(Command("cancel")
                        .about("Cancel a pending resume task by ID")
                        .group("Cancel", {"task_id"})
                        .arg(Arg::positional("task_id").required()));
    word.subcommand(Command("clear")
                        .about("Clear completed/failed (or all with --all) resume tasks")
                        .group("Clear", {"all"})
                        .arg(Arg::flag("all")));
    word.subcommand(Command("run-pending").about("Immediately run pending resume tasks now"));
    word.subcommand(Command("boot-run")
                        .about("Boot guard entry point (called at logon)")
                        .arg(Arg::option("storage_dir")
                                 .path()
                                 .help("Storage root whose resume queue, lock file and task logs this run uses")));
    word.subcommand(Command("reboot")
                        .about("Trigger host reboot (use --dry-run to preview)")
                        .group("Reboot", {"delay_sec", "dry_run"})
                        .arg(Arg::option("delay_sec").u32().default_value(defaults::resume_reboot_delay_sec()))
                        .arg(Arg::flag("dry_run")));
    return word;
}

ResumeCommand resume_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "autologon") {
        ResumeCommand::Autologon v;
        v.enable = req_flag(sub, "enable");
        v.disable = req_flag(sub, "disable");
        v.username = sub.get_text("username");
        v.password = req_text(sub, "password");
        v.domain = sub.get_text("domain");
        v.skip_lockscreen = req_flag(sub, "skip_lockscreen");
        return {v};
    }
    if (name == "register-boot") return {ResumeCommand::RegisterBoot{}};
    if (name == "add") {
        ResumeCommand::Add v;
        v.agent = req_text(sub, "agent");
        v.prompt = req_text(sub, "prompt");
        v.command = req_text(sub, "command");
        v.cwd = sub.get_text("cwd");
        v.model = sub.get_text("model");
        v.effort = sub.get_text("effort");
        v.conversation_id = sub.get_text("conversation_id");
        v.continue_last = req_flag(sub, "continue_last");
        v.note = req_text(sub, "note");
        return {v};
    }
    if (name == "list") return {ResumeCommand::List{}};
    if (name == "cancel") return {ResumeCommand::Cancel{req_text(sub, "task_id")}};
    if (name == "clear") return {ResumeCommand::Clear{req_flag(sub, "all")}};
    if (name == "run-pending") return {ResumeCommand::RunPending{}};
    if (name == "boot-run") {
        ResumeCommand::BootRun v;
        if (auto dir = sub.get_text("storage_dir")) v.storage_dir = storage_dir_from_word(*dir);
        return {v};
    }
    if (name == "reboot") {
        ResumeCommand::Reboot v;
        v.delay_sec = req_u32(sub, "delay_sec");
        v.dry_run = req_flag(sub, "dry_run");
        return {v};
    }
    unrecognized_sub(name);
}

}  // namespace tovak::cli
