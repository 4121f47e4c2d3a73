#include "cli/grammar_app.h"

#include "cli/defaults.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

// `--silent` is on whether given or not; `--interactive` is how a caller asks otherwise.
Arg silent(const std::string& default_text) { return Arg::flag("silent").default_value(default_text); }
Arg timeout(const std::string& default_text) { return Arg::option("timeout").f64().default_value(default_text); }

}  // namespace

Command app_commands(Command word) {
    word.subcommand(Command("installed")
                        .group("Installed", {"query", "publisher"})
                        .arg(Arg::option("query"))
                        .arg(Arg::option("publisher"))
                        .about("List installed applications"));
    word.subcommand(Command("search")
                        .group("Search", {"query", "limit"})
                        .arg(Arg::positional("query").required())
                        .arg(Arg::option("limit").short_name('n').u64().default_value(defaults::app_search_limit()))
                        .about("Search OS package manager (winget / apt)"));
    word.subcommand(Command("upgrades").about("List available package upgrades"));
    word.subcommand(Command("install")
                        .group("Install", {"target", "silent", "interactive", "arg", "elevated", "location", "sha256",
                                           "all_users_shortcuts", "timeout"})
                        .arg(Arg::positional("target").required())
                        .arg(silent(defaults::app_install_silent()))
                        .arg(Arg::flag("interactive"))
                        .arg(Arg::option("arg").multiple())
                        .arg(Arg::flag("elevated"))
                        .arg(Arg::option("location"))
                        .arg(Arg::option("sha256"))
                        .arg(Arg::flag("all_users_shortcuts"))
                        .arg(timeout(defaults::app_install_timeout()))
                        .about("Install package, local installer (.exe/.msi/.deb), or HTTP(S) installer URL"));
    word.subcommand(Command("update")
                        .group("Update", {"target", "all", "silent", "interactive", "timeout"})
                        .arg(Arg::positional("target"))
                        .arg(Arg::flag("all"))
                        .arg(silent(defaults::app_update_silent()))
                        .arg(Arg::flag("interactive"))
                        .arg(timeout(defaults::app_update_timeout()))
                        .about("Update installed app(s)"));
    word.subcommand(Command("uninstall")
                        .group("Uninstall", {"target", "silent", "pkg_mgr", "elevated", "timeout"})
                        .arg(Arg::positional("target").required())
                        .arg(silent(defaults::app_uninstall_silent()))
                        .arg(Arg::flag("pkg_mgr"))
                        .arg(Arg::flag("elevated"))
                        .arg(timeout(defaults::app_uninstall_timeout()))
                        .about("Uninstall an installed application"));
    return word;
}

AppCommand app_from_matches(ArgMatches& m) {
    auto [name, s] = take_sub(m);
    using A = AppCommand;
    if (name == "installed") return {A::Installed{s.get_text("query"), s.get_text("publisher")}};
    if (name == "search") return {A::Search{req_text(s, "query"), req_u64(s, "limit")}};
    if (name == "upgrades") return {A::Upgrades{}};
    if (name == "install")
        return {A::Install{req_text(s, "target"), req_flag(s, "silent"), req_flag(s, "interactive"),
                           s.get_many("arg"), req_flag(s, "elevated"), s.get_text("location"), s.get_text("sha256"),
                           req_flag(s, "all_users_shortcuts"), req_f64(s, "timeout")}};
    if (name == "update")
        return {A::Update{s.get_text("target"), req_flag(s, "all"), req_flag(s, "silent"), req_flag(s, "interactive"),
                          req_f64(s, "timeout")}};
    if (name == "uninstall")
        return {A::Uninstall{req_text(s, "target"), req_flag(s, "silent"), req_flag(s, "pkg_mgr"),
                             req_flag(s, "elevated"), req_f64(s, "timeout")}};
    unrecognized_sub(name);
}

}  // namespace tovak::cli
