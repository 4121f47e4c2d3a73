// The web commands as a user runs them, where no browser is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "text.h"

namespace tovak::test {
namespace {

class WebCli : public IsolatedEnv {};

TEST_F(WebCli, NothingListening) {
    const std::string port = std::to_string(free_loopback_port());
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"web", "tabs", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "eval", "1", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "close-tab", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "screenshot", "--port", port, "--no-fallback"}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "visible", "Maybe", "--port", port}, "Unsupported web visibility mode 'maybe' (use on|off|toggle|status)"},
        {{"web", "launch", "--port", port, "--browser", "no-such-browser-x"},
         "Requested browser executable 'no-such-browser-x' not found"},
        {{"web", "open", "https://example.com/", "--port", port, "--no-fallback"},
         "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"browser", "snapshot", "--port", port, "--no-fallback"}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "find", "--text", "x", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "text", "--port", port, "--no-fallback"}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "back", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "reload", "--port", port}, "CDP port " + port + " is not listening on 127.0.0.1"},
        // checked before anything is connected, fallback or not
        {{"web", "scroll", "Diagonal", "--port", port}, "Unsupported scroll direction: diagonal"},
        {{"web", "click", "#go", "--port", port, "--no-fallback"}, "CDP port " + port + " is not listening on 127.0.0.1"},
        {{"web", "type", "hello", "--port", port, "--method", "os", "--no-fallback"}, "forced os method"},
        {{"web", "dialog", " Maybe ", "--port", port}, "Unsupported dialog action 'maybe' (expected 'accept' or 'dismiss')"},
        {{"web", "upload", "--port", port}, "At least one file path is required for `web upload`"},
        {{"web", "wait", "--port", port}, "Specify --text or --selector to wait for"},
        {{"web", "wait", "--selector", "#x", "--port", port},
         "CDP port " + port +
             " is not listening on 127.0.0.1; desktop fallback: CDP not reachable and selector-only wait cannot use "
             "OS OCR fallback"},
        {{"web", "batch", "--steps", "{}", "--port", port}, "Invalid --steps JSON array: expected a JSON array, found object"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_tovak(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, "Error: " + c.error + "\n") << describe(r);
    }
    // A failed open leaves the session without a port.
    EXPECT_EQ(nlohmann::json::parse(read_file(session_file())).value("web_cdp_port", nlohmann::json()), nullptr);
    // With the fallback, tree turns to the browser window, which this build
    // has no window system to search: the error names the DevTools cause first.
    ProcessResult tree = run_tovak({"web", "tree", "--port", port});
    EXPECT_EQ(tree.exit_code, 1);
    EXPECT_EQ(tree.err.rfind("Error: CDP port " + port + " is not listening on 127.0.0.1; desktop fallback: ", 0), 0u)
        << describe(tree);

    // The saved port is the fallback, TOVAK_CDP_PORT goes before it.
    ProcessResult r = run_tovak({"web", "status"}, {}, std::chrono::seconds(30), {{"TOVAK_CDP_PORT", " " + port + " "}});
    nlohmann::json j = parse_output(r);
    EXPECT_EQ(j["cdp_connected"], false);
    EXPECT_EQ(j["port"], std::stoi(port));
}

// A page element whose browser no longer runs is shown at no point of the
// screen: a click there would reach whatever is on it now.
TEST_F(WebCli, PointerCommandOnARefOfABrowserThatIsGone) {
    const int port = free_loopback_port();
    const nlohmann::json ref{{"ref", "@w1"},
                             {"screen_rect", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}}};
    const nlohmann::json none = nlohmann::json::object(), empty = nlohmann::json::array();
    write_file(session_file(), nlohmann::json{{"version", "1.0.0"}, {"updated_at", 1.5}, {"active_hwnd", nullptr},
                                              {"active_window_title", ""}, {"ui_refs", none}, {"ocr_refs", none},
                                              {"web_refs", {{"@w1", ref}}}, {"web_cdp_port", port},
                                              {"undo_stack", empty}, {"redo_stack", empty}, {"history", empty}}
                                   .dump());
    const ProcessResult r = run_tovak({"mouse", "click", "@w1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Page element @w1 belongs to a browser (DevTools port " + std::to_string(port) +
                         ") that no longer answers, so no point on this desktop shows it; run `tovak web tree` again "
                         "once the browser runs: act on it with the `web` commands, which reach the page itself "
                         "(`tovak web click @w1`)\n")
        << describe(r);
}

// Every web step that `batch validate` accepts reaches its handler in `batch
// run`: with nothing listening each fails with that handler's own error.
// Switching modes starts the browser again: one that ends at once is reported
// at once with its exit code (well before the 12 s a silent one gets, even on a
// loaded machine); one that never opens its port is given 12 s and then ended.
TEST_F(WebCli, ShowAndHideReportABrowserThatNeverOpensItsPort) {
    const struct {
        std::vector<std::string> command;
        std::string script;
        std::string outcome;
        std::chrono::milliseconds at_least, below;
    } cases[] = {
        {{"web", "show"}, "exit 3", ": it ended with exit code 3", 0s, 8s},
        {{"web", "hide"}, "exec sleep 300", " within 12s; it was ended", 12s, 25s},
    };
    for (const auto& c : cases) {
        const std::filesystem::path program = dir() / "browser";
        write_file(program, "#!/bin/sh\n" + c.script + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const std::string port = std::to_string(free_loopback_port());
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"--port", port, "--browser", program.string(), "--json"});
        const ProcessResult r = run_tovak(args, {}, 60s);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        const json out = parse_output(r);
        const std::string error = out.value("error", "");
        // The command's own time: starting a process on a loaded machine is not its wait.
        const std::chrono::duration<double, std::milli> took(out.value("elapsed_ms", -1.0));
        const std::string head = "Launched browser PID ";
        const std::string middle = " did not expose CDP on port " + port + c.outcome;
        EXPECT_EQ(error.rfind(head, 0), 0u) << error;
        EXPECT_TRUE(error.size() > head.size() + middle.size() &&
                    error.compare(error.size() - middle.size(), middle.size(), middle) == 0)
            << error;
        EXPECT_GE(took, c.at_least) << error;
        EXPECT_LT(took, c.below) << error;
    }
}

TEST_F(WebCli, BatchRunRunsWhatValidateAccepts) {
    const std::string port = std::to_string(free_loopback_port());
    const std::string p = R"("port": )" + port;
    const std::string steps = "[" + std::string(R"({"op": "web.open", "url": "about:blank", "fallback": false, )") +
                              p + "}," + R"({"op": "web.tree", "fallback": false, )" + p + "}," +
                              R"({"op": "web.click", "selector": "#go", "fallback": false, )" + p + "}," +
                              R"({"op": "web.type", "text": "x", "fallback": false, )" + p + "}," +
                              R"({"op": "web.select", "target": "#s", "value": "v", )" + p + "}," +
                              R"({"op": "web.wait", "selector": "#s", "timeout_ms": 0, "fallback": false, )" + p +
                              "}," + R"({"op": "web.eval", "expression": "1", )" + p + "}," +
                              R"({"op": "web.show", "browser": "no-such-browser-x", )" + p + "}," +
                              R"({"op": "web.hide", "browser": "no-such-browser-x", )" + p + "}," +
                              R"({"op": "web.visible", "mode": "sideways", )" + p + "}]";
    ProcessResult r = run_tovak({"batch", "validate", steps});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["step_count"], 10);

    r = run_tovak({"batch", "run", "--continue-on-error", steps});
    ASSERT_EQ(r.exit_code, 1) << describe(r);  // every step failed
    const nlohmann::json j = parse_output(r);
    const std::string closed = "CDP port " + port + " is not listening on 127.0.0.1";
    const std::string errors[] = {closed,
                                  closed,
                                  closed,
                                  closed,
                                  closed,
                                  "Timed out after 0ms waiting for web condition (an element matching '#s' to show up)",
                                  closed,
                                  "Requested browser executable 'no-such-browser-x' not found",
                                  "Requested browser executable 'no-such-browser-x' not found",
                                  "Unsupported web visibility mode 'sideways' (use on|off|toggle|status)"};
    ASSERT_EQ(j["results"].size(), std::size(errors)) << j.dump(2);
    for (size_t i = 0; i < std::size(errors); ++i) EXPECT_EQ(j["results"][i]["error"], errors[i]) << i;

    // A step without its required field fails before the browser is looked for.
    r = run_tovak({"batch", "run", R"([{"op": "web.open"}])"});
    EXPECT_EQ(parse_output(r)["results"][0]["error"], "Missing 'url'");
}

TEST_F(WebCli, StatusOfAnEndpointThatIsNoBrowser) {
    LoopbackServer server([](const std::string&, const std::string&) { return HttpReply{404, "nope"}; });
    const ProcessResult r = run_tovak({"web", "status", "--port", std::to_string(server.port())});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const nlohmann::json j = parse_output(r);
    EXPECT_EQ(j["cdp_connected"], false);
    EXPECT_TRUE(j["version"].is_null());
    EXPECT_FALSE(j.contains("hint"));
    EXPECT_EQ(j["tabs"], nlohmann::json::array());
}

TEST_F(WebCli, EvalAndTabsAgainstAStandInEndpoint) {
    // /json/list of a browser whose only targets are no pages.
    LoopbackServer server([](const std::string&, const std::string& target) {
        if (target == "/json/list") return HttpReply{200, R"([{"id":"W","type":"service_worker"}])"};
        return HttpReply{404, ""};
    });
    const std::string port = std::to_string(server.port());
    ProcessResult r = run_tovak({"web", "tabs", "--port", port});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 0);
    r = run_tovak({"web", "eval", "1", "--port", port});
    EXPECT_EQ(r.err, "Error: No open browser page tabs found via CDP\n") << describe(r);
}

// Closed means no longer listed: a tab the browser keeps is a failure, not
// a tab reported closed.
TEST_F(WebCli, CloseTabOfATabThatStaysOpenFails) {
    LoopbackServer server([](const std::string&, const std::string& target) {
        if (target == "/json/list") {
            return HttpReply{200, R"([{"id":"T1","title":"Stays","url":"https://a.example/","type":"page"}])"};
        }
        if (target.starts_with("/json/close/")) return HttpReply{200, "Target is closing"};
        return HttpReply{404, ""};
    });
    const ProcessResult r = run_tovak({"web", "close-tab", "--port", std::to_string(server.port())});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "Error: Tab T1 was asked to close but is still open after 5 s\n") << describe(r);
    const auto asked = server.requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /json/close/T1"), asked.end());
}

}  // namespace
}  // namespace tovak::test
