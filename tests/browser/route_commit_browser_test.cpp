// `route run` against a real headless Chromium and the fixture site: under a
// checkout or login goal without --submit the follow step neither clicks nor
// opens a target that commits (the site's request log is the witness); and
// the detached prefetch child, its cache and the audit log get no credential
// the run knows, read from the child's own command line while it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "browser/browser_fixture.h"
#include "loopback_server.h"
#include "text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCommitPassVar = "ROUTE_COMMIT_PASS";
constexpr const char* kPassword = "Sentinel-Pw-7Q";

class RouteCommit : public WebBrowser {
protected:
    json route_ok(std::vector<std::string> args) {
        args.insert(args.begin(), {"route", "run"});
        args.insert(args.end(), {"--port", port_text()});
        const ProcessResult r = run_tovak(args, {}, 60s, EnvOverrides{{kCommitPassVar, kPassword}});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        outputs_ += r.out + r.err;
        return parse_output(r);
    }
    // The follow steps of a result.
    static json follows(const json& result) {
        json out = json::array();
        for (const json& step : result["steps"]) {
            if (step["stage"] == "follow") out.push_back(step);
        }
        return out;
    }
    std::string outputs_;
};

// A process that has not ended (a zombie nobody reaped has ended).
bool child_running(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(RouteCommit, CommitTargetsAreLeftAloneWithoutSubmit) {
    const std::string cart = site_->url("route_commit.html");
    const auto skipped = [](const char* text, const char* word) {
        return json::array({{{"text", text}, {"reason", "commit_word"}, {"word", word}}});
    };
    const auto no_match = [](const char* hint, json targets) {
        return json{{"stage", "follow"},
                    {"hint", hint},
                    {"ok", false},
                    {"note", "No matching link/button found on page"},
                    {"skipped_targets", std::move(targets)}};
    };
    const size_t before = site_->requests().size();
    const json r = route_ok({"buy the book at " + cart, "--follow", "Place order", "--follow", "Continue", "--follow",
                             "주문하기", "--follow", "결제하기", "--follow", "premium", "--follow", "plans",
                             "--user", "alice", "--pass-env", kCommitPassVar});
    EXPECT_EQ(r["status"], "checkpoint_ready");
    EXPECT_EQ(follows(r), json::array({no_match("Place order", skipped("Place order", "order")),
                                       no_match("Continue", skipped("Continue", "pay")),
                                       no_match("주문하기", skipped("주문하기", "주문")),
                                       no_match("결제하기", skipped("결제하기", "결제")),
                                       no_match("premium", skipped("Go premium", "subscribe")),
                                       {{"stage", "follow"},
                                        {"hint", "plans"},
                                        {"ok", true},
                                        {"matched_text", "See plans"},
                                        {"navigated_to", site_->url("route_pricing.html")},
                                        {"title", "Pricing Page"}}}))
        << r.dump(1);
    // give a late navigation the time to start, then read the site's log
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> requests = site_->requests();
    std::vector<std::string> sent;
    for (size_t i = before; i < requests.size(); ++i) {
        if (requests[i] != "GET /favicon.ico") sent.push_back(requests[i]);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"GET /route_commit.html", "GET /route_pricing.html"}));

    // A navigation goal follows such a link as before.
    const json nav = route_ok({"browse", "--url", cart, "--follow", "Place order"});
    EXPECT_EQ(follows(nav)[0]["navigated_to"], site_->url("route_pricing.html?step=place-order&confirm=1"));
    EXPECT_EQ(outputs_.find(kPassword), std::string::npos) << outputs_;
}

// The process whose command line holds `marker`: its id, command line and
// environment, read while it runs; none found gives id 0.
const std::string kChildWords("\0route\0prefetch\0", 16);
struct SeenProcess {
    int pid = 0;
    std::string cmdline;
    std::string environ;
};
SeenProcess process_holding(const std::string& marker) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(entry.path() / "cmdline");
        // the child, not the run that holds the same plan on its command line
        if (cmdline.find(marker) == std::string::npos || cmdline.find(kChildWords) == std::string::npos) continue;
        return {std::stoi(name), cmdline, read_file(entry.path() / "environ")};
    }
    return {};
}

// The prefetch child is read while it works, from the server one of its
// fetches reaches: its command line and environment; then the cache it wrote
// and every audit record. None holds the password, the user name or the
// secrets of the addresses.
TEST_F(RouteCommit, PrefetchChildAndItsCacheGetNoCredential) {
    std::mutex mu;
    SeenProcess child;
    std::string marker;  // the held address: only this test's child has it on its command line
    LoopbackServer site_of_child([&](const std::string&, const std::string& target) {
        std::lock_guard lock(mu);
        if (target == "/seen" && child.pid == 0) child = process_holding(marker);
        return HttpReply{200, "<title>Seen</title>", "text/html"};
    });
    marker = site_of_child.url("/seen");
    const std::string plan =
        json::array({{{"kind", "http_context_fetch"}, {"target", marker}},
                     {{"kind", "http_context_fetch"}, {"target", site_of_child.url("/other?pw=" + std::string(kPassword))}}})
            .dump();
    const json r = route_ok({"login at " + site_->url("route_login.html?method=post&api_key=KeySentinel-3"),
                             "--user", "alice", "--pass-env", kCommitPassVar, "--prefetch-url",
                             site_->url("route_pricing.html?token=TokSentinel-1"), "--prefetch-url",
                             site_->url("route_pricing.html?q=" + std::string(kPassword)), "--prefetch-plan", plan});
    ASSERT_EQ(r["prefetch"]["spawned"], true) << r.dump(1);
    const int pid = r["prefetch"]["pid"].get<int>();
    for (int i = 0; i < 200 && child_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(child_running(pid)) << "the prefetch child is still running";
    std::lock_guard lock(mu);
    ASSERT_EQ(child.pid, pid) << "the child's command line was not read while it ran";
    EXPECT_NE(child.cmdline.find("--prefetch-url"), std::string::npos) << child.cmdline;

    const std::string cache = read_file(home() / ".tovak" / "prefetch_cache.json");
    EXPECT_NE(cache.find(marker), std::string::npos) << cache;
    const std::string log = read_file(storage_dir() / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("\"route prefetch\""), std::string::npos) << log;
    const std::string seen = child.cmdline + child.environ + cache + log + read_file(session_file()) + outputs_;
    for (const char* secret : {kPassword, "alice", "TokSentinel", "KeySentinel"}) {
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << "\n" << seen;
    }
    // nor the variable that holds the password (the run's own record names it)
    EXPECT_EQ((child.cmdline + child.environ).find(kCommitPassVar), std::string::npos) << child.environ;
    // An address whose secret was masked on the way is not opened with the mark in it.
    EXPECT_EQ(site_of_child.requests(), std::vector<std::string>{"GET /seen"});
    for (const std::string& request : site_->requests()) EXPECT_EQ(request.find("REDACTED"), std::string::npos) << request;
}

}  // namespace
}  // namespace tovak::test
