// tovak.exe route run under Wine against a headless Chromium of the linux side:
// the blind fill, the submission watch and the cut address of a GET form; and
// route prefetch sampling pages of a loopback site through WinHTTP.
#include <gtest/gtest.h>

#include "chromium.h"
#include "json_output.h"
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

TEST_F(WineRoute, PrefetchSamplesPagesOverHttp) {
    SampleSite site;
    const ProcessResult r = run_tovak(site.prefetch_args(), {}, 60s, site.prefetch_env());
    site.expect_results(r, home() / ".tovak" / "prefetch_cache.json");
}
