#pragma once
// The fixture of the browser tests: one headless Chromium and one fixture page
// server per test program, a fresh session folder per test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chromium.h"
#include "core/web/cdp.h"
#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "process.h"

namespace tovak::test {

using nlohmann::json;

// One headless browser for the whole suite, on a port of its choosing.
class WebBrowser : public IsolatedEnv {
protected:
    static void SetUpTestSuite() {
        browser_ = std::make_unique<HeadlessChromium>();
        port_ = browser_->port();
        server_ = fixture_web_server();
    }
    static void TearDownTestSuite() {
        server_.reset();
        browser_.reset();
    }
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
        ASSERT_NE(port_, 0) << "the browser did not report its DevTools port";
        IsolatedEnv::SetUp();
    }

    static std::string port_text() { return std::to_string(port_); }
    static std::string page_url(const std::string& name = "page.html") {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + name;
    }

    // A new tab on a fixture page, loaded.
    web::CdpTab open_fixture_tab(const std::string& name = "page.html") {
        web::CdpTab tab = web::open_new_tab(port_, page_url(name));
        for (int i = 0; i < 100; ++i) {
            const json r = parse_output(run_tovak({"web", "eval", "document.readyState", "--port", port_text(),
                                                   "--tab", tab.id}));
            if (r.value("value", "") == "complete") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return tab;
    }

    json run_ok(const std::vector<std::string>& args) {
        const ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }

    static inline std::unique_ptr<HeadlessChromium> browser_;
    static inline std::unique_ptr<LoopbackServer> server_;
    static inline uint16_t port_ = 0;
};

}  // namespace tovak::test
