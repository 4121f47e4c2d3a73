#include "cli/grammar_sys.h"

#include "cli/extract.h"

namespace tovak::cli {

namespace {

Command named(const char* name, const char* group, const char* about) {
    return Command(name).group(group, {"name"}).arg(Arg::positional("name").required()).about(about);
}

}  // namespace

Command sys_commands(Command word) {
    word.subcommand(Command("info").about("Show OS, hardware, display, cursor, and active window summary"));
    word.subcommand(Command("displays").about("List attached displays and DPI scaling"));
    word.subcommand(Command("service-list")
                        .group("ServiceList", {"query", "status"})
                        .arg(Arg::option("query"))
                        .arg(Arg::option("status"))
                        .about("List OS services / systemd units"));
    word.subcommand(named("service-start", "ServiceStart", "Start an OS service"));
    word.subcommand(named("service-stop", "ServiceStop", "Stop an OS service"));
    word.subcommand(named("service-restart", "ServiceRestart", "Restart an OS service"));
    word.subcommand(Command("startup-list").about("List startup autostart items"));
    word.subcommand(Command("startup-add")
                        .group("StartupAdd", {"name", "command", "machine"})
                        .arg(Arg::positional("name").required())
                        .arg(Arg::positional("command").required())
                        .arg(Arg::flag("machine"))
                        .about("Add a startup item"));
    word.subcommand(Command("startup-remove")
                        .group("StartupRemove", {"name", "machine"})
                        .arg(Arg::positional("name").required())
                        .arg(Arg::flag("machine"))
                        .about("Remove a startup item"));
    word.subcommand(Command("env-get")
                        .group("EnvGet", {"name", "machine"})
                        .arg(Arg::positional("name").required())
                        .arg(Arg::flag("machine"))
                        .about("Read persistent environment variable"));
    word.subcommand(Command("env-set")
                        .group("EnvSet", {"name", "value", "machine"})
                        .arg(Arg::positional("name").required())
                        .arg(Arg::positional("value").required())
                        .arg(Arg::flag("machine"))
                        .about("Set persistent environment variable"));
    return word;
}

SysCommand sys_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using S = SysCommand;
    if (name == "info") return {S::Info{}};
    if (name == "displays") return {S::Displays{}};
    if (name == "service-list") return {S::ServiceList{s.get_text("query"), s.get_text("status")}};
    if (name == "service-start") return {S::ServiceStart{req_text(s, "name")}};
    if (name == "service-stop") return {S::ServiceStop{req_text(s, "name")}};
    if (name == "service-restart") return {S::ServiceRestart{req_text(s, "name")}};
    if (name == "startup-list") return {S::StartupList{}};
    if (name == "startup-add")
        return {S::StartupAdd{req_text(s, "name"), req_text(s, "command"), req_flag(s, "machine")}};
    if (name == "startup-remove") return {S::StartupRemove{req_text(s, "name"), req_flag(s, "machine")}};
    if (name == "env-get") return {S::EnvGet{req_text(s, "name"), req_flag(s, "machine")}};
    if (name == "env-set") return {S::EnvSet{req_text(s, "name"), req_text(s, "value"), req_flag(s, "machine")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
