// The DevTools HTTP client of tovak.exe under Wine, against a stand-in endpoint
// on loopback (no browser runs under Wine here).
#include <gtest/gtest.h>

#include "json_output.h"
#include "loopback_server.h"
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
