#pragma once
// The fixture of the browser tests: one headless Chromium and one fixture site
// per test program, tovak run with an isolated profile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chromium.h"
#include "core/web/cdp.h"
#include "isolated_env.h"
#include "json_output.h"

namespace tovak::test {

// One headless browser and one fixture site for the whole suite.
class WebBrowser : public IsolatedEnv {
protected:
    static void SetUpTestSuite() {
        if (!chromium_installed()) return;
        browser_ = std::make_unique<HeadlessChromium>();
        port_ = browser_->port();
        site_ = std::make_unique<FixtureSite>();
    }
    static void TearDownTestSuite() {
        site_.reset();
        browser_.reset();
    }
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
        ASSERT_NE(port_, 0) << "the browser did not report its DevTools port";
        IsolatedEnv::SetUp();
    }

    static std::string port_text() { return std::to_string(port_); }
    static std::string page_url() { return site_->url("page.html"); }

    // A new tab on a fixture page, loaded.
    static web::CdpTab open_tab(const std::string& page);
    static web::CdpTab open_fixture_tab() { return open_tab("page.html"); }
    // Evaluates in the tab through the library (no process start).
    static nlohmann::json eval_in(const web::CdpTab& tab, const std::string& expression);

    // The page targets a new browser-level DevTools client is shown
    // (Target.getTargets): every page, none left out as the listings leave
    // out tabs of older versions.
    static std::vector<nlohmann::json> page_targets_seen_by_a_new_client(uint16_t port = port_);
    // For every page target, the names of the members of its window that look
    // like a message channel: an object or function with a `send` function and
    // an `onmessage` member (an exposed DevTools binding has both).
    static nlohmann::json channels_in_every_page(uint16_t port = port_);

    nlohmann::json run_ok(const std::vector<std::string>& args) {
        const ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    // The session file as JSON.
    nlohmann::json session_json() const;

    static inline std::unique_ptr<HeadlessChromium> browser_;
    static inline std::unique_ptr<FixtureSite> site_;
    static inline uint16_t port_ = 0;
};


}  // namespace tovak::test
