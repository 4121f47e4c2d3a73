// The route commands end to end without a browser: the plan, the alias, a
// password written into the goal, a run that fails before any browser work, and
// prefetch samples of a loopback site.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "sample_site.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;

namespace {

// Longer than an application name may be: the plan holds no action of its own.
constexpr const char* kLongGoal = "prefetch some pages for the goal at hand";

class RouteCli : public IsolatedEnv {
protected:
    std::string everything(const ProcessResult& r) const {
        std::string all = r.out + r.err;
        for (const auto& p : {storage_dir() / "logs" / "action_history.jsonl", session_file()}) {
            if (std::filesystem::exists(p)) all += read_file(p);
        }
        return all;
    }
};

TEST_F(RouteCli, PlanPrintsThePlanWithTheGoalMasked) {
    for (const char* word : {"route", "task"}) {
        const ProcessResult r = run_tovak({word, "plan", "login to mail pw Sentinel-Pw-7Q", "--submit"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const Json plan = parse_output(r);
        EXPECT_EQ(plan["goal"], "login to mail pw ***REDACTED***");
        EXPECT_EQ(plan["intent_kind"], "login");
        EXPECT_EQ(plan["follow_hints"], Json::array({"mail"}));
        EXPECT_EQ(plan["requires_checkpoint"], false);
        EXPECT_EQ(plan["units"].size(), 5u);
        EXPECT_EQ(plan["units"][3]["stage"], "authorized_submit");
        EXPECT_TRUE(plan.contains("ok") && plan.contains("elapsed_ms"));
        EXPECT_EQ(everything(r).find("Sentinel"), std::string::npos) << everything(r);
    }
}

// Passwords written into a goal in other words reach neither the output, the
// audit log nor the light agent's prompt; the words around them stay whole.
TEST_F(RouteCli, PasswordsInOtherPhrasingsAreMaskedEverywhere) {
    namespace fs = std::filesystem;
    const fs::path agent = dir() / "agent.sh";
    const fs::path prompt = dir() / "prompt.txt";
    write_file(agent, "#!/bin/sh\ncat > '" + prompt.string() + "'\necho '[]'\n");
    fs::permissions(agent, fs::perms::owner_all);
    const struct {
        std::string goal;
        std::string masked;
    } cases[] = {
        {"the password was Sentinel3Zz yesterday", "the password was ***REDACTED*** yesterday"},
        {"log in with password \"Sentinel two words\" now", "log in with password \"***REDACTED***\" now"},
        {"log in as alice:Sentinel-Pair to username page", "log in as alice:***REDACTED*** to username page"},
        {"open http://alice:Sentinel-Url@h.example/ then", "open http://alice:***REDACTED***@h.example/ then"},
        {"log in with password='Sentinel-Q1' now", "log in with password='***REDACTED***' now"},
        {"login http://h.example/?user=alice&password=Sentinel-Q2 now",
         "login http://h.example/?user=alice&password=***REDACTED*** now"},
        {"\uBE44\uBC00\uBC88\uD638Sentinel3 go", "\uBE44\uBC00\uBC88\uD638***REDACTED*** go"},
        {"\u2066pw=Sentinel4\u2069 then", "\u2066pw=***REDACTED***\u2069 then"},
        {"open https://h.example/cb#id_token=Sentinel5&state=1", "open https://h.example/cb#id_token=***REDACTED***&state=1"},
    };
    const EnvOverrides no_browser{{"TOVAK_CDP_PORT", std::to_string(free_loopback_port())}};
    for (const auto& c : cases) {
        const ProcessResult plan = run_tovak({"route", "plan", c.goal});
        ASSERT_EQ(plan.exit_code, 0) << describe(plan);
        EXPECT_EQ(parse_output(plan)["goal"], c.masked);
        const ProcessResult r = run_tovak({"route", "prefetch", c.goal, "--light-cmd", agent.string()}, {}, 30s, no_browser);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(parse_output(r)["prefetch"]["planner"]["invoked"], true);
        const std::string seen = read_file(prompt) + everything(plan) + everything(r);
        EXPECT_EQ(seen.find("Sentinel"), std::string::npos) << c.goal << "\n" << seen;
        // the prompt carries the plan as JSON, the masked goal among it
        EXPECT_NE(read_file(prompt).find("\"goal\":" + Json(c.masked).dump()), std::string::npos) << read_file(prompt);
    }
}

TEST_F(RouteCli, RunFailsOnAnUnsetVariableBeforeTouchingTheBrowser) {
    // A port that answers HTTP: any browser request would show up here.
    LoopbackServer port_watch([](const std::string&, const std::string&) { return HttpReply{404, "no"}; });
    const ProcessResult r = run_tovak({"route", "run", "login", "--pass-env", " ROUTE_CLI_UNSET ", "--user",
                                       "Sentinel-Pw-7Q", "--submit", "--port", std::to_string(port_watch.port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Environment variable 'ROUTE_CLI_UNSET' is not set for blind secret injection"),
              std::string::npos)
        << describe(r);
    EXPECT_TRUE(port_watch.requests().empty());
    EXPECT_EQ(everything(r).find("Sentinel"), std::string::npos) << everything(r);
}

// A credential the run resolved from the environment is masked in the audit
// record too, even where the goal holds it in words that name no password.
TEST_F(RouteCli, ResolvedCredentialsNeverReachTheAuditLog) {
    LoopbackServer nothing([](const std::string&, const std::string&) { return HttpReply{404, "no"}; });
    const EnvOverrides secret{{"ROUTE_CLI_PASS", "Sentinel9Qx"}, {"ROUTE_CLI_USER", "SentinelUser"}};
    const ProcessResult r = run_tovak({"route", "run", "type Sentinel9Qx as SentinelUser into http://127.0.0.1:9/",
                                       "--pass-env", "ROUTE_CLI_PASS", "--user-env", "ROUTE_CLI_USER", "--port",
                                       std::to_string(nothing.port())},
                                      {}, 30s, secret);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    const std::string log = read_file(storage_dir() / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("route run"), std::string::npos) << log;
    EXPECT_EQ(everything(r).find("Sentinel"), std::string::npos) << everything(r);
}

// `route prefetch` with stand-ins for the light agent: an answer among prose,
// one that never ends, one that writes 1 MB before its answer, one that
// prints without end (ended at the 64 MB bound, within the time limit).
TEST_F(RouteCli, PrefetchAsksTheLightAgentWithinItsLimit) {
    namespace fs = std::filesystem;
    const fs::path grandchild = dir() / "grandchild.pid";
    const struct {
        std::string name;
        std::string script;
        bool timed_out;
        size_t decided;
        bool flooded = false;
    } cases[] = {
        {"prose", "cat > /dev/null\necho 'Sure. [{\"kind\":\"knowledge_lookup\",\"target\":\"notepad\"}] Done.'\n",
         false, 1},
        {"sleeper", "sleep 30 &\necho $! > '" + grandchild.string() + "'\nwait\n", true, 0},
        {"chatty",
         "head -c 1048576 /dev/zero | tr '\\0' x\necho '[{\"kind\":\"knowledge_lookup\",\"target\":\"gimp\"}]'\n",
         false, 1},
        {"flood", "sleep 30 &\necho $! > '" + grandchild.string() + "'\nyes\n", false, 0, true},
    };
    // No browser answers on the port the prefetch resolves.
    const EnvOverrides no_browser{{"TOVAK_CDP_PORT", std::to_string(free_loopback_port())}};
    for (const auto& c : cases) {
        const fs::path agent = dir() / (c.name + ".sh");
        write_file(agent, "#!/bin/sh\n" + c.script);
        fs::permissions(agent, fs::perms::owner_all);
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = run_tovak({"route", "prefetch", kLongGoal, "--light-cmd", agent.string()}, {}, 30s, no_browser);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const Json p = parse_output(r)["prefetch"];
        EXPECT_EQ(p["planner"]["invoked"], true) << c.name;
        // Holding 64 MB takes the flood's reader most of a second on a quiet
        // machine; on a loaded one the agent's 4 s limit may come first, and
        // the run must then end at that limit just the same.
        const bool bound_first = c.flooded && p["planner"]["timed_out"] == false;
        if (!c.flooded) {
            EXPECT_EQ(p["planner"]["timed_out"], c.timed_out) << c.name;
        }
        if (c.flooded && !bound_first) {
            EXPECT_EQ(p["planner"]["timed_out"], true) << p.dump();
            EXPECT_EQ(p["count"], 0) << p.dump();
        } else if (c.flooded) {
            EXPECT_EQ(p["planner"].value("error", std::string()), "'" + agent.string() +
                                                 "' printed more than 64 MB on standard output and was stopped; "
                                                 "send its output to a file instead");
            EXPECT_FALSE(p["planner"].contains("actions_decided"));
            EXPECT_EQ(p["count"], 0) << p.dump();
        } else if (!c.timed_out) {
            EXPECT_EQ(p["planner"]["actions_decided"], c.decided) << c.name;
            ASSERT_EQ(p["count"], 1) << p.dump();
            EXPECT_EQ(p["results"][0]["kind"], "knowledge_lookup");
            EXPECT_EQ(p["results"][0]["decided_by"], "light_agent:" + agent.string());
        }
        if (c.timed_out || c.flooded) {
            // The sleeper's child holds the output pipe for 30 s: the run ends
            // at the agent's limit all the same (the bound leaves room for a
            // loaded machine; an answered agent is told apart by `timed_out`).
            EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
            // the agent's whole process tree ended with it
            const pid_t sleeper = std::stoi(read_file(grandchild));
            const std::string stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
            EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos)
                << "the agent's child outlived the time limit";
        }
    }
}

TEST_F(RouteCli, PrefetchFetchesOnlyWebAddresses) {
    LoopbackServer site([](const std::string&, const std::string& target) {
        return HttpReply{200, "<html><head><title> Sampled\n  Page </title></head><body>x</body></html>",
                         "text/html"};
    });
    const std::string page = "http://127.0.0.1:" + std::to_string(site.port()) + "/p";
    const ProcessResult r = run_tovak(
        {"route", "prefetch", kLongGoal, "--prefetch-url", page, "--prefetch-url", " " + page + " ", "--prefetch-plan",
         R"([{"kind":"http_context_fetch","target":"file:///etc/passwd"},{"kind":"knowledge_lookup","target":"notepad"}])"},
        {}, 30s, {{"TOVAK_CDP_PORT", std::to_string(free_loopback_port())}});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const Json p = parse_output(r)["prefetch"];
    EXPECT_TRUE(p["planner"].is_null());
    ASSERT_EQ(p["count"], 2) << p.dump(1);
    EXPECT_EQ(p["results"][0]["kind"], "knowledge_lookup");
    EXPECT_EQ(p["results"][0]["decided_by"], "caller_light_subagent");
    const Json& fetch = p["results"][1];
    EXPECT_EQ(fetch["kind"], "http_context_fetch");
    EXPECT_EQ(fetch["decided_by"], "explicit_arg");
    EXPECT_EQ(fetch["outcome"]["result"]["title"], "Sampled Page") << fetch.dump();
    EXPECT_EQ(fetch["outcome"]["result"]["http_status"], 200);
}

// The same site as the windows build's test: both builds give the same samples.
TEST_F(RouteCli, PrefetchSamplesPagesOverHttp) {
    SampleSite site;
    const ProcessResult r = run_tovak(site.prefetch_args(), {}, 30s, site.prefetch_env());
    site.expect_results(r, home() / ".tovak" / "prefetch_cache.json");
}

}  // namespace
