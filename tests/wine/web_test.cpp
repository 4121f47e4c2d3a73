// The DevTools client of tovak.exe under Wine: its HTTP requests against a
// stand-in endpoint, and the whole WebSocket path against a headless Chromium
// running on the linux side (reached on 127.0.0.1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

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

    // An endpoint that never finishes its answer: the time-out is told in words.
    LoopbackServer silent([](const std::string&, const std::string&) {
        HttpReply reply{200, "["};
        reply.hold_open = true;
        return reply;
    });
    r = run_tovak({"web", "tabs", "--port", std::to_string(silent.port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(": Connection timed out\n")) << describe(r);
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
    bool inner = false;
    std::string shadow;
    for (const auto& e : j["elements"]) {
        inner |= e["text"] == "Inner button" && e["iframe_path"] == nlohmann::json::array({"#same"});
        if (e["text"] == "Shadow action" && e["in_shadow"] == true) shadow = e["ref"];
    }
    EXPECT_TRUE(inner && !shadow.empty()) << j.dump(1);

    // A ref inside the shadow root clicks its own button, not the page's first
    // one that its selector ("button") would name.
    r = run_tovak({"web", "click", shadow, "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    r = run_tovak({"web", "eval", "(document.getElementById('host').shadowRoot.activeElement || {}).textContent"});
    EXPECT_EQ(parse_output(r)["value"], "Shadow action") << describe(r);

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

    // Typing into an element that takes no text, and clicking a text no
    // element shows, fail without the desktop fallback's stand-in success.
    r = run_tovak({"web", "type", "words", "--selector", "h1"});
    EXPECT_EQ(r.err.rfind("Error: Target element <h1> takes no text: ", 0), 0u) << describe(r);
    const std::string no_window = "desktop fallback: No visible browser OS window found for OS fallback\n";
    r = run_tovak({"web", "click", "--text", "Nothing shows this"});
    EXPECT_EQ(r.err, "Error: Target element not found in DOM: no visible element shows 'Nothing shows this'; " +
                         no_window)
        << describe(r);

    // Nothing on the port: the tree falls back to the browser's window, of
    // which there is none; the error says both.
    const std::string closed = std::to_string(free_loopback_port());
    r = run_tovak({"web", "tree", "--port", closed});
    EXPECT_EQ(r.err, "Error: CDP port " + closed + " is not listening on 127.0.0.1; " + no_window) << describe(r);

    // An address that cannot be reached is no opened page.
    const std::string url = "http://127.0.0.1:" + closed + "/";
    r = run_tovak({"web", "open", url, "--port", port, "--no-fallback"});
    EXPECT_EQ(r.err, "Error: Could not open '" + url + "': net::ERR_CONNECTION_REFUSED\n") << describe(r);
}

// A caller reads tovak.exe's output through a pipe, passed also as descriptor
// 9 (as `wine tovak.exe web eval 1+1 2>&1 9>&1 | cat` does): the first page
// command on a browser starts the dialog keeper, and the pipe still ends when
// tovak.exe exits.
TEST_F(WineWeb, TheDialogKeeperHoldsNoneOfTheCallersPipes) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
    const std::string port = std::to_string(browser.port());
    const ReadToEnd r = run_reading_to_end(
        {"wine", tovak_windows_exe().string(), "-j", "web", "eval", "1+1", "--port", port},
        merge_env(wine_environment(), wine_env()), 5s, 120s, dir().string());
    ASSERT_EQ(r.result.exit_code, 0) << describe(r.result);
    EXPECT_EQ(parse_output(r.result)["value"], 2);
    EXPECT_TRUE(r.pipe_ended) << "the pipe was still open " << r.after_exit.count() << " ms after tovak.exe exited";
    EXPECT_LT(r.after_exit, 3s);
    const std::filesystem::path record = home() / ".tovak" / ("dialog-keeper-" + port + ".json");
    EXPECT_NE(read_file(record).find("\"secret\""), std::string::npos) << "no keeper runs: " << read_file(record);
}

// The dialog keeper's file holds the secret its port answers to. WINEHOME
// puts it in a folder of the Linux side that others may enter, over a file an
// earlier keeper left readable by all: the file written grants others nothing.
// Wine gives the rights of an access-list entry for the caller's own SID to
// the file's owner and group alike (less wineserver's umask), so the group
// may read what the access list grants the user alone; it never writes.
TEST_F(WineWeb, TheDialogKeeperFileGrantsOthersNothing) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
    const std::string port = std::to_string(browser.port());
    const std::filesystem::path folder = home() / ".tovak";
    const std::filesystem::path record = folder / ("dialog-keeper-" + port + ".json");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    write_file(record, "{}");
    ASSERT_EQ(::chmod(record.c_str(), 0644), 0);

    const ProcessResult r = run_tovak({"web", "eval", "1+1", "--port", port});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        written = read_file(record).find("\"secret\"") != std::string::npos;
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(written) << "no keeper runs: " << read_file(record);
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0707, 0600u) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mode & 0020, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_uid, ::getuid());
}

// The dialog keeper of the windows build: started by tovak.exe in the
// background, it answers a dialog that an earlier command opened, and it ends
// with the browser.
TEST_F(WineWeb, DialogsOutliveTheCommandThatOpenedThem) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    auto browser = std::make_unique<HeadlessChromium>();
    ASSERT_NE(browser->port(), 0) << "the browser did not report its DevTools port";
    FixtureSite site;
    const std::string port = std::to_string(browser->port());

    ProcessResult r = run_tovak({"web", "open", site.url("opener.html"), "--port", port, "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::filesystem::path record = home() / ".tovak" / ("dialog-keeper-" + port + ".json");
    EXPECT_NE(read_file(record).find("\"secret\""), std::string::npos) << read_file(record);

    r = run_tovak({"web", "click", "#alert", "--no-fallback"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    r = run_tovak({"--json", "web", "eval", "1+1"});
    EXPECT_EQ(parse_output(r)["error"],
              "JS dialog blocking page (type=alert, message=\"From the opener\"): handle with `tovak web dialog "
              "accept` or `tovak web dialog dismiss`")
        << describe(r);
    r = run_tovak({"web", "dialog", "accept"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["dialog"]["message"], "From the opener");
    r = run_tovak({"web", "eval", "1+1"});
    EXPECT_EQ(parse_output(r)["value"], 2) << describe(r);

    browser.reset();
    for (int i = 0; i < 100 && std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(std::filesystem::exists(record));
}
