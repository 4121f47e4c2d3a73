// The DevTools client of tovak.exe under Wine: its HTTP requests against a
// stand-in endpoint, and the whole WebSocket path against a headless Chromium
// running on the linux side (reached on 127.0.0.1).
#include <gtest/gtest.h>

#include "session_file.h"
#include "chromium.h"
#include "json_output.h"
#include "loopback_server.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;

class WineWeb : public WineTest {};

TEST_F(WineWeb, StatusTabsAndErrorsOverLoopback) {
    LoopbackServer server([](const std::string& method, const std::string& target) {
        if (target == "/json/version") return HttpReply{200, R"({"Browser":"Stand-in/1.0"})"};
        if (target == "/json/list") {
            return HttpReply{200, R"([{"id":"P1","title":"One","url":"https://a/","type":"page"},
                                      {"id":"W","type":"worker"}])"};
        }
        return HttpReply{404, ""};
    });
    const std::string port = std::to_string(server.port());

    ProcessResult r = run_tovak({"web", "tabs", "--port", port});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    nlohmann::json j = parse_output(r);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["tabs"][0]["id"], "P1");
    EXPECT_TRUE(j["tabs"][0]["webSocketDebuggerUrl"].is_null());

    r = run_tovak({"web", "status", "--port", port});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["cdp_connected"], true);
    EXPECT_EQ(j["version"]["Browser"], "Stand-in/1.0");

    r = run_tovak({"web", "eval", "1", "--port", port});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Tab 'One' has no webSocketDebuggerUrl\n") << describe(r);

    const std::string closed = std::to_string(free_loopback_port());
    r = run_tovak({"web", "tabs", "--port", closed});
    EXPECT_EQ(r.err, "Error: CDP port " + closed + " is not listening on 127.0.0.1\n") << describe(r);
}

// tovak.exe against a real headless Chromium of the linux side: the WebSocket
// path of the windows build.
TEST_F(WineWeb, OpenTreeFindTypeAndClickAgainstChromium) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
    FixtureSite site;
    const std::string port = std::to_string(browser.port());

    ProcessResult r = run_tovak({"web", "open", site.url("form.html"), "--port", port, "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    nlohmann::json j = parse_output(r);
    EXPECT_EQ(j["title"], "Tovak Form");
    const std::string target = j["target_id"];

    // The saved port and tab serve the next commands.
    r = run_tovak({"web", "tree", "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["target_id"], target);
    EXPECT_EQ(j["cross_origin_iframes"], 1);
    bool inner = false, shadow = false;
    for (const auto& e : j["elements"]) {
        inner |= e["text"] == "Inner button" && e["iframe_path"] == nlohmann::json::array({"#same"});
        shadow |= e["text"] == "Shadow action" && e["in_shadow"] == true;
    }
    EXPECT_TRUE(inner && shadow) << j.dump(1);

    r = run_tovak({"web", "find", "--text", "h\u00e9llo \u2713"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    ASSERT_EQ(j["count"], 1) << j.dump(1);
    EXPECT_EQ(j["matches"][0]["selector"], "#quoted");
    const nlohmann::json session = read_session_file(session_file());
    EXPECT_EQ(session["web_refs"][j["matches"][0]["ref"].get<std::string>()], j["matches"][0]);
    EXPECT_EQ(session["web_cdp_port"], browser.port());

    // Typing and clicking through the windows build's input events.
    r = run_tovak({"web", "type", "you@example.com", "ada@example.com", "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["element"]["tag"], "input");
    r = run_tovak({"web", "click", "[data-testid=remember]", "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    r = run_tovak({"web", "eval", "[document.getElementById('email').value, "
                                  "document.querySelector('[data-testid=remember]').checked]"});
    EXPECT_EQ(parse_output(r)["value"], nlohmann::json::array({"ada@example.com", false})) << describe(r);

    // Nothing on the port: the tree falls back to the browser's window, of which there is none.
    const std::string closed = std::to_string(free_loopback_port());
    r = run_tovak({"web", "tree", "--port", closed});
    EXPECT_EQ(r.err, "Error: No visible browser OS window found for OS fallback\n") << describe(r);
}
