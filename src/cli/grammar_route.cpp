#include "cli/grammar_route.h"

#include "cli/extract.h"

namespace tovak::cli {

namespace {

const char* kLightCmdHelp = "Light LLM CLI command to dynamically decide prefetch targets (or set TOVAK_LIGHT_AGENT_CMD)";
const char* kPrefetchPlanHelp = "JSON array of read-only prefetch actions decided by a parent/light subagent";

// The goal, entry URL and follow hints that every route subcommand starts with.
Command goal_command(const char* word, const char* about) {
    return Command(word)
        .about(about)
        .arg(Arg::positional("goal").required())
        .arg(Arg::option("url"))
        .arg(Arg::option("follow").multiple());
}

Arg prefetch_urls_opt() { return Arg::option("prefetch_urls").long_name("prefetch-url").multiple(); }

// `--light-cmd` and `--prefetch-plan`: who decides the prefetch targets.
Command& prefetch_decider_args(Command& c) {
    return c.arg(Arg::option("light_cmd").help(kLightCmdHelp)).arg(Arg::option("prefetch_plan").help(kPrefetchPlanHelp));
}

// Fills the fields of `goal_command`.
template <class V>
void read_goal(const ArgMatches& m, V& v) {
    v.goal = req_text(m, "goal");
    v.url = m.get_text("url");
    v.follow = m.get_many("follow");
}

// Fills the fields of `prefetch_decider_args`.
template <class V>
void read_prefetch_decider(const ArgMatches& m, V& v) {
    v.light_cmd = m.get_text("light_cmd");
    v.prefetch_plan = m.get_text("prefetch_plan");
}

}  // namespace

Command route_commands(Command word) {
    word.subcommand(
        goal_command("plan",
                     "Decompose a user goal into safe responsibility units, checkpoints, and focus-isolated prefetch hints")
            .arg(Arg::flag("submit")));
    Command prefetch = goal_command(
        "prefetch", "Execute focus-isolated, read-only speculative prefetches decided dynamically by a light model or caller");
    prefetch_decider_args(prefetch.arg(Arg::option("port").u16()).arg(prefetch_urls_opt()));
    word.subcommand(std::move(prefetch));
    Command run = goal_command(
        "run", "Execute a decomposed web route with semantic link/form discovery and blind secret injection");
    run.arg(Arg::option("user_env"))
        .arg(Arg::option("pass_env"))
        .arg(Arg::option("user"))
        .arg(Arg::option("pass"))
        .arg(Arg::flag("submit"))
        .arg(Arg::option("port").u16())
        .arg(Arg::flag("visible"))
        .arg(Arg::flag("show_on_checkpoint"))
        .arg(Arg::flag("prefetch").help(
            "Launch focus-isolated speculative prefetch in parallel (decided by light model or --prefetch-plan)"))
        .arg(prefetch_urls_opt().help("Extra URLs to open strictly in background CDP tabs (never steals focus)"));
    prefetch_decider_args(run);
    word.subcommand(std::move(run));
    return word;
}

RouteCommand route_from_matches(ArgMatches& m) {
    auto [name, sub] = take_sub(m);
    if (name == "plan") {
        RouteCommand::Plan v;
        read_goal(sub, v);
        v.submit = req_flag(sub, "submit");
        return {v};
    }
    if (name == "prefetch") {
        RouteCommand::Prefetch v;
        read_goal(sub, v);
        v.port = sub.get_u16("port");
        v.prefetch_urls = sub.get_many("prefetch_urls");
        read_prefetch_decider(sub, v);
        return {v};
    }
    if (name == "run") {
        RouteCommand::Run v;
        read_goal(sub, v);
        v.user_env = sub.get_text("user_env");
        v.pass_env = sub.get_text("pass_env");
        v.user = sub.get_text("user");
        v.pass = sub.get_text("pass");
        v.submit = req_flag(sub, "submit");
        v.port = sub.get_u16("port");
        v.visible = req_flag(sub, "visible");
        v.show_on_checkpoint = req_flag(sub, "show_on_checkpoint");
        v.prefetch = req_flag(sub, "prefetch");
        v.prefetch_urls = sub.get_many("prefetch_urls");
        read_prefetch_decider(sub, v);
        return {v};
    }
    unrecognized_sub(name);
}

}  // namespace tovak::cli
