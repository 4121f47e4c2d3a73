// `route run` against a real headless Chromium and the fixture site: the
// checkpoint, authorised submissions with their watch and blockers, follow
// hints, and a sentinel password that must show up nowhere.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "browser/browser_fixture.h"
#include "text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSentinel = "Sentinel-Pw-7Q";
constexpr const char* kPassVar = "ROUTE_TEST_PASS";

// A process that has not ended (a zombie nobody reaped has ended).
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class RouteBrowser : public WebBrowser {
protected:
    // `route run` with the sentinel password from kPassVar.
    ProcessResult route(std::vector<std::string> args) {
        args.insert(args.begin(), {"route", "run"});
        args.insert(args.end(), {"--port", port_text()});
        const ProcessResult r = run_tovak(args, {}, 60s, EnvOverrides{{kPassVar, kSentinel}});
        outputs_ += r.out + r.err;
        return r;
    }
    json route_ok(std::vector<std::string> args) {
        const ProcessResult r = route(std::move(args));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    static std::vector<std::string> stages(const json& result) {
        std::vector<std::string> out;
        for (const auto& s : result["steps"]) out.push_back(s["stage"]);
        return out;
    }
    // What the page in the session's tab says now.
    json page_eval(const std::string& expression) {
        return run_ok({"web", "eval", expression, "--port", port_text()})["value"];
    }
    // Neither the password nor its URL-encoded form left the run anywhere.
    void expect_no_sentinel() {
        std::string everything = outputs_;
        for (const fs::path& p : {storage_dir() / "logs" / "action_history.jsonl", session_file()}) {
            if (fs::exists(p)) everything += read_file(p);
        }
        EXPECT_EQ(everything.find(kSentinel), std::string::npos) << everything;
        EXPECT_EQ(everything.find("Sentinel"), std::string::npos);
    }
    std::string outputs_;
};

TEST_F(RouteBrowser, LoginWithoutSubmitStopsAtTheCheckpointFilled) {
    const std::string url = site_->url("route_login.html?method=post");
    const json r = route_ok({"login", "--url", url, "--user", "alice", "--pass-env", kPassVar});
    EXPECT_EQ(r["status"], "checkpoint_ready");
    EXPECT_EQ(stages(r), (std::vector<std::string>{"navigate", "blind_prefill", "checkpoint"}));
    EXPECT_TRUE(r["auth_result"].is_null());
    const json& fill = r["steps"][1];
    EXPECT_EQ(fill["ok"], true);
    EXPECT_EQ(fill["submit_control"], "Log in");
    // the second text input carries the telling name and wins over the search box
    EXPECT_EQ(fill["slots"], json::parse(R"([{"slot":"username","field":"login_id","filled":true,"len":5},
                                             {"slot":"password","field":"pw","filled":true,"len":14}])"));
    EXPECT_EQ(r["steps"][2]["submit_control"], "Log in");
    // filled, and still unsubmitted on the login page
    EXPECT_EQ(page_eval("[location.href, document.querySelector('[name=pw]').value.length, "
                        "document.querySelector('[name=q]').value]"),
              json::array({url, 14, ""}));
    expect_no_sentinel();
}

TEST_F(RouteBrowser, SubmittedLoginsAreWatchedAndReportedWithoutTheSecret) {
    for (const std::string method : {"get", "post"}) {
        const json r = route_ok({"login pw " + std::string(kSentinel), "--url",
                                 site_->url("route_login.html?method=" + method), "--user", "alice", "--pass", kSentinel,
                                 "--submit"});
        EXPECT_EQ(r["status"], "completed") << method;
        EXPECT_EQ(stages(r), (std::vector<std::string>{"navigate", "blind_prefill", "authorized_submit", "post_verify"}));
        EXPECT_EQ(r["plan"]["goal"], "login pw ***REDACTED***");
        const json& auth = r["auth_result"];
        EXPECT_EQ(auth["submitted"], true);
        EXPECT_EQ(auth["before_url"], site_->url("route_login.html?method=" + method));
        // a GET form's address holds the fields: the query is cut off
        EXPECT_EQ(auth["final_url"], site_->url("route_member.html")) << method;
        EXPECT_EQ(auth["url_changed"], true);
        EXPECT_EQ(auth["password_field_still_present"], false);
        EXPECT_EQ(auth["has_logout_or_member_cue"], true);
        EXPECT_EQ(auth["logged_in_likely"], true);
        EXPECT_EQ(auth["retried_trusted_click"], false);
        EXPECT_EQ(auth["blocker"]["kind"], "none");
        EXPECT_EQ(r["steps"][3]["final_url"], auth["final_url"]);
        // the page echoed the password into its title
        EXPECT_EQ(auth["title"], method == "get" ? "Member Area ***REDACTED***" : "Member Area");
    }
    expect_no_sentinel();
}

TEST_F(RouteBrowser, PagesThatStayAreDiagnosed) {
    const struct {
        std::string mode;
        std::string kind;
        bool retried;
        json errors;
    } cases[] = {
        {"otp", "email_otp", false, json::array()},
        {"captcha", "captcha", false, json::array()},
        // the password field stays: one trusted click, then the watch runs out
        {"error", "login_form_still_present", true, json::array({"Wrong password"})},
    };
    for (const auto& c : cases) {
        const json r = route_ok({"sign in", "--url", site_->url("route_stay.html?mode=" + c.mode), "--user",
                                 "a@example.org", "--pass-env", kPassVar, "--submit"});
        const json& auth = r["auth_result"];
        EXPECT_EQ(auth["blocker"]["kind"], c.kind) << c.mode;
        EXPECT_EQ(auth["retried_trusted_click"], c.retried) << c.mode;
        EXPECT_EQ(auth["errors"], c.errors) << c.mode;
        EXPECT_EQ(auth["url_changed"], false) << c.mode;
        EXPECT_EQ(auth["logged_in_likely"], false) << c.mode;
        EXPECT_EQ(r["steps"][1]["submit_control"], "Sign in") << c.mode;
        if (c.kind == "email_otp") {
            EXPECT_EQ(auth["blocker"]["suggested_mail_url"], "https://mail.google.com/mail/u/0/#inbox");
        }
    }
    expect_no_sentinel();
}

TEST_F(RouteBrowser, FollowHintsOpenClickOrReportNoMatch) {
    const json r = route_ok({"browse", "--url", site_->url("route_home.html"), "--follow", "menu", "--follow",
                             "PRICING", "--follow", "Nowhere"});
    EXPECT_EQ(r["status"], "completed");
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow", "follow", "follow", "post_verify"}));
    EXPECT_EQ(r["steps"][0]["title"], "Route Home");
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow"}, {"hint", "menu"}, {"ok", true}, {"clicked_in_place", "Menu"}}));
    EXPECT_EQ(r["steps"][2], (json{{"stage", "follow"},
                                   {"hint", "PRICING"},
                                   {"ok", true},
                                   {"matched_text", "Pricing"},
                                   {"navigated_to", site_->url("route_pricing.html")},
                                   {"title", "Pricing Page"}}));
    EXPECT_EQ(r["steps"][3], (json{{"stage", "follow"},
                                   {"hint", "Nowhere"},
                                   {"ok", false},
                                   {"note", "No matching link/button found on page"}}));
    EXPECT_EQ(r["steps"][4], (json{{"stage", "post_verify"},
                                   {"ok", true},
                                   {"final_url", site_->url("route_pricing.html")},
                                   {"title", "Pricing Page"}}));
    EXPECT_TRUE(r["prefetch"].is_null());
    EXPECT_TRUE(r["prefetched_ready"].is_object());
}

TEST_F(RouteBrowser, LoginPageReachedThroughItsLink) {
    const json r = route_ok({"sign in", "--url", site_->url("route_home.html"), "--user", "alice", "--pass-env",
                             kPassVar, "--submit"});
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow_login_entry", "blind_prefill",
                                                   "authorized_submit", "post_verify"}));
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow_login_entry"},
                                   {"hint", "login"},
                                   {"navigated_to", site_->url("route_login.html?method=post")}}));
    EXPECT_EQ(r["auth_result"]["before_url"], site_->url("route_home.html"));
    EXPECT_EQ(r["auth_result"]["final_url"], site_->url("route_member.html"));
    expect_no_sentinel();
}

TEST_F(RouteBrowser, SubmitWithoutAFormFails) {
    const ProcessResult r =
        route({"login", "--url", site_->url("route_pricing.html"), "--pass-env", kPassVar, "--submit"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Auth form or submit control was not found on current page"), std::string::npos)
        << describe(r);
    // without --submit the same page ends at the checkpoint, the fill not ok
    const json c = route_ok({"login", "--url", site_->url("route_pricing.html"), "--pass-env", kPassVar});
    EXPECT_EQ(c["status"], "checkpoint_ready");
    EXPECT_EQ(c["steps"][1]["ok"], false);
    EXPECT_EQ(c["steps"][1]["slots"][1], json::parse(R"({"slot":"password","field":"password","filled":false,"len":0})"));
    expect_no_sentinel();
}

// The prefetch child and the light agent it starts: neither sees the password,
// on its command line, in its environment or in its prompt.
TEST_F(RouteBrowser, ChildrenNeverSeeTheCredentials) {
    const fs::path agent = dir() / "agent.sh";
    const fs::path seen = dir() / "agent_saw.txt";
    write_file(agent, "#!/bin/sh\n{ echo \"ARGS: $*\"; env; echo PROMPT:; cat; } > '" + seen.string() +
                          "'\necho 'Plan: [{\"kind\":\"knowledge_lookup\",\"target\":\"notepad\"}] done'\n");
    fs::permissions(agent, fs::perms::owner_all);
    const json r = route_ok({"login id alice pw " + std::string(kSentinel), "--url",
                             site_->url("route_login.html?method=post"), "--user", "alice", "--pass-env", kPassVar,
                             "--prefetch", "--light-cmd", agent.string()});
    ASSERT_EQ(r["prefetch"]["spawned"], true) << r.dump();
    EXPECT_EQ(r["prefetch"]["mode"], "detached_non_blocking");
    const pid_t child = r["prefetch"]["pid"].get<pid_t>();
    // The child is detached: wait for it to finish its work and leave.
    for (int i = 0; i < 200 && running(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(running(child)) << "the prefetch child is still running";
    const std::string saw = read_file(seen);
    EXPECT_NE(saw.find("PROMPT:"), std::string::npos) << saw;
    EXPECT_EQ(saw.find(kSentinel), std::string::npos) << saw;
    EXPECT_EQ(saw.find(std::string(kPassVar) + "="), std::string::npos) << saw;
    // The child logged its own command line in the audit log.
    const std::string log = read_file(storage_dir() / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("\"route prefetch\""), std::string::npos) << log;
    expect_no_sentinel();
}

}  // namespace
}  // namespace tovak::test
