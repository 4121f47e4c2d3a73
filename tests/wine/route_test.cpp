// tovak.exe route run under Wine against a headless Chromium of the linux side:
// the blind fill, the submission watch and the cut address of a GET form; and
// the hold on a page's requests without --submit; route prefetch sampling pages
// of a loopback site through WinHTTP; a light agent that ends with the run that
// asked it.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "chromium.h"
#include "json_output.h"
#include "loopback_server.h"
#include "sample_site.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;

class WineRoute : public WineTest {};

TEST_F(WineRoute, RunSubmitsALoginFormAgainstChromium) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
    FixtureSite site;
    const ProcessResult r =
        run_tovak({"route", "run", "login", "--url", site.url("route_login.html?method=get"), "--user", "alice",
                   "--pass", "Sentinel-Pw-7Q", "--submit", "--port", std::to_string(browser.port())});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const nlohmann::json j = parse_output(r);
    EXPECT_EQ(j["status"], "completed");
    EXPECT_EQ(j["steps"][1]["slots"][1]["len"], 14);
    EXPECT_EQ(j["auth_result"]["final_url"], site.url("route_member.html"));
    EXPECT_EQ(j["auth_result"]["logged_in_likely"], true);
    EXPECT_EQ((r.out + r.err).find("Sentinel"), std::string::npos) << describe(r);
}

// Without --submit the program holds the page's requests in the browser: a
// login that sends what is typed and submits itself sends nothing, twice in a
// row (the first run leaves no hold behind in the background programs it
// starts). The site's log is the witness.
TEST_F(WineRoute, RunWithoutSubmitHoldsThePagesRequests) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
    FixtureSite site;
    for (int run = 0; run < 2; ++run) {
        const ProcessResult r =
            run_tovak({"route", "run", "sign in", "--url", site.url("route_consent_login.html"), "--user", "alice",
                       "--pass", "Sentinel-Pw-7Q", "--port", std::to_string(browser.port())},
                      {}, 90s);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        const nlohmann::json j = parse_output(r);
        EXPECT_EQ(j["status"], "checkpoint_ready");
        std::vector<std::string> blocked;
        for (const auto& b : j["blocked_requests"]) {
            blocked.push_back(b["method"].get<std::string>() + " " + b["url"].get<std::string>());
        }
        std::sort(blocked.begin(), blocked.end());
        EXPECT_EQ(blocked, (std::vector<std::string>{"POST " + site.url("route_member.html"),
                                                     "POST " + site.url("sent/typing")}))
            << run;
        EXPECT_EQ((r.out + r.err).find("Sentinel"), std::string::npos) << describe(r);
    }
    for (const std::string& request : site.requests()) EXPECT_TRUE(request.starts_with("GET ")) << request;
}

TEST_F(WineRoute, PrefetchSamplesPagesOverHttp) {
    SampleSite site;
    const ProcessResult r = run_tovak(site.prefetch_args(), {}, 60s, site.prefetch_env());
    site.expect_results(r, home() / ".tovak" / "prefetch_cache.json");
}

// The light agent's answer is for the run that asked: a run that ends while the
// agent thinks (a Ctrl+C, a kill) takes the agent with it. The stand-in agent
// makes its file at once and writes to it after 3 s.
TEST_F(WineRoute, ARunThatEndsTakesItsLightAgentWithIt) {
    const std::filesystem::path marks = dir() / "agent-marks.txt";
    const std::string program = to_wine_path(fixture_exe("fixture_console.exe"));
    // The command is split at white space.
    if ((program + to_wine_path(marks)).find(' ') != std::string::npos)
        GTEST_SKIP() << "a path with a space cannot be passed in --light-cmd: " << program;
    const std::string agent =
        program + " --stdout-to " + to_wine_path(marks) + " --sleep-ms 3000 --echo-args still-running";
    auto run = start_wine(tovak_windows_exe(), {"route", "prefetch", "check the mail", "--light-cmd", agent},
                          {{"TOVAK_CDP_PORT", std::to_string(free_loopback_port())}});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(marks) && run->running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(marks)) << "the agent never started\n" << run->err_so_far();
    ASSERT_TRUE(run->running()) << "the run ended before it could be interrupted";
    ASSERT_EQ(::kill(run->pid(), SIGKILL), 0);
    run->wait(10s);
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(read_file(marks), "") << "the agent ran on after its run ended";
}
