// The web commands against a real headless Chromium on loopback. Skipped when
// /usr/bin/chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "browser/browser_fixture.h"
#include "paths.h"
#include "support/loopback_http.h"
#include "text.h"
#include "unit/error_text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Ends a browser that tovak started detached (its own process group).
void stop_browser_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 40 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-pid, SIGKILL);
}

TEST_F(WebBrowser, TabsAndEval) {
    const web::CdpTab tab = open_fixture_tab();
    const json tabs = run_ok({"web", "tabs", "--port", port_text()});
    EXPECT_EQ(tabs["port"], port_);
    bool listed = false;
    for (const auto& t : tabs["tabs"]) listed |= t["id"] == tab.id && t["title"] == "Tovak Fixture Page";
    EXPECT_TRUE(listed) << tabs.dump(2);
    EXPECT_EQ(tabs["count"], tabs["tabs"].size());
    EXPECT_EQ(tabs["prefetched_ready"], json::parse(R"({"tabs":[],"http_contexts":[]})"));

    // --tab matches the title ignoring case.
    json r = run_ok({"web", "eval", "document.getElementById('greeting').textContent", "--port", port_text(), "--tab",
                     "tovak FIXTURE"});
    EXPECT_EQ(r["backend"], "cdp");
    EXPECT_EQ(r["value"], "Hello from the fixture page");
    EXPECT_EQ(r["port"], port_);

    r = run_ok({"web", "eval", "new Promise(r => setTimeout(() => r(42), 100))", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["value"], 42);
    EXPECT_EQ(r["target_id"], tab.id);
    r = run_ok({"web", "eval", "undefined", "--port", port_text(), "--tab", tab.id});
    EXPECT_TRUE(r["value"].is_null());

    const ProcessResult err = run_tovak({"web", "eval", "throw new Error('boom')", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(err.exit_code, 1);
    EXPECT_NE(err.err.find("Error: Browser JS error: Error: boom"), std::string::npos) << describe(err);
}

// The id of a target of the given type, once the browser lists it.
std::string listed_target_of_type(uint16_t port, const std::string& type) {
    for (int i = 0; i < 100; ++i) {
        const json all = json::parse(http::loopback_request("GET", port, "/json/list"));
        for (const auto& t : all) {
            if (t["type"] == type) return t["id"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// A command reaches the tab it names by id straight at the tab's own address;
// what it acts on must be exactly what choosing from the tab list gives.
TEST_F(WebBrowser, TabNamedByIdIsThePageTheListingWouldChoose) {
    const web::CdpTab tab = open_fixture_tab();
    // The library describes the tab as the listing does.
    {
        const std::vector<web::CdpTab> tabs = web::list_page_tabs(port_);
        auto [cdp, picked] = web::connect_page(port_, tab.id, std::nullopt);
        EXPECT_EQ(web::cdp_tab_to_json(picked), web::cdp_tab_to_json(web::pick_page_tab(tabs, tab.id, std::nullopt)));
        EXPECT_EQ(picked.title, "Tovak Fixture Page");
        // Page events were asked for; the answer comes with the next reply.
        EXPECT_EQ(web::cdp_evaluate(cdp, "1 + 1", false), 2);
        EXPECT_TRUE(cdp.page_enabled);
    }
    // A target that is no page tab is never acted in, even named by its id.
    eval_in(tab, "window.__worker = new SharedWorker(URL.createObjectURL(new Blob(['onconnect = () => {}'], "
                 "{type: 'text/javascript'}))); 1");
    const std::string worker = listed_target_of_type(port_, "shared_worker");
    ASSERT_FALSE(worker.empty());
    const ProcessResult in_worker = run_tovak({"web", "eval", "typeof document", "--port", port_text(), "--tab", worker});
    EXPECT_EQ(in_worker.exit_code, 1) << describe(in_worker);
    EXPECT_NE(in_worker.err.find("No CDP tab matched '" + worker + "'"), std::string::npos) << describe(in_worker);

    // The saved target, while it lives; once it is closed, the first ordinary tab.
    const web::CdpTab saved = open_fixture_tab();
    run_ok({"web", "open", site_->url("form.html"), "--port", port_text(), "--tab", saved.id, "--no-reuse"});
    const json before = run_ok({"web", "eval", "location.href", "--port", port_text()});
    EXPECT_EQ(before["target_id"], saved.id);
    EXPECT_EQ(before["value"], site_->url("form.html"));
    http::loopback_request("GET", port_, "/json/close/" + saved.id);
    std::vector<web::CdpTab> tabs;
    for (int i = 0; i < 100; ++i) {
        tabs = web::list_page_tabs(port_);
        if (std::none_of(tabs.begin(), tabs.end(), [&](const web::CdpTab& t) { return t.id == saved.id; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(tabs.empty());
    const json after = run_ok({"web", "eval", "location.href", "--port", port_text()});
    EXPECT_EQ(after["target_id"], web::pick_page_tab(tabs, std::nullopt, std::nullopt).id);
}

TEST_F(WebBrowser, ScreenshotWritesThePagePng) {
    const web::CdpTab tab = open_fixture_tab();
    for (bool full : {false, true}) {
        const fs::path out = dir() / (full ? "deep/new/full.png" : "shot.png");
        std::vector<std::string> args{"web", "screenshot", "--port", port_text(), "--tab", tab.id,
                                      "--output", out.string(), "--no-fallback"};
        if (full) args.push_back("--full-page");
        const json r = run_ok(args);
        const std::string bytes = read_file(out);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(r["file_size"], bytes.size());
        EXPECT_EQ(r["backend"], "cdp");
        EXPECT_EQ(r["full_page"], full);
        EXPECT_EQ(r["output"], out.string());
    }
    // Without --output the file goes to the temporary folder.
    const json r = run_ok({"web", "screenshot", "--port", port_text(), "--tab", tab.id, "--no-fallback"});
    const fs::path p = r["output"].get<std::string>();
    EXPECT_EQ(p.parent_path(), tmp_dir());
    EXPECT_TRUE(p.filename().string().starts_with("tovak_web_"));
    EXPECT_TRUE(fs::exists(p));
}

TEST_F(WebBrowser, DialogBlocksEvaluationUntilHandled) {
    const web::CdpTab tab = open_fixture_tab();
    auto [cdp, picked] = web::connect_page(port_, tab.id, std::nullopt);
    EXPECT_EQ(web::cdp_evaluate(cdp, "setTimeout(() => alert('Leave site?'), 50); 1", true), 1);
    // The evaluation waiting when the alert opens fails at once with the dialog.
    const std::string dialog =
        "JS dialog blocking page (type=alert, message=\"Leave site?\"): handle with `tovak web dialog accept` or "
        "`tovak web dialog dismiss`";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { web::cdp_evaluate(cdp, "new Promise(r => setTimeout(r, 2000))", true); }), dialog);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_TRUE(cdp.pending_dialog.has_value());
    const uint64_t next = cdp.next_id;
    EXPECT_EQ(error_of([&] { web::cdp_evaluate(cdp, "1+1", true); }), dialog);
    EXPECT_EQ(cdp.next_id, next);  // nothing sent
    // Answering the dialog unblocks the page.
    web::cdp_call(cdp, "Page.handleJavaScriptDialog", json{{"accept", true}}, std::chrono::seconds(5));
    EXPECT_EQ(run_ok({"web", "eval", "1+1", "--port", port_text(), "--tab", tab.id})["value"], 2);
    (void)picked;
}

TEST_F(WebBrowser, CloseTabClearsTheSavedTarget) {
    const web::CdpTab tab = open_fixture_tab();
    const web::CdpTab other = open_fixture_tab();
    // A launch against the running browser opens a tab and remembers it.
    const json launch = run_ok({"web", "launch", "--port", port_text(), "--url", page_url()});
    EXPECT_EQ(launch["already_running"], true);
    const std::string opened = launch["opened_tab"]["id"];
    json session = json::parse(read_file(session_file()));
    EXPECT_EQ(session["web_target_id"], opened);
    EXPECT_EQ(session["web_cdp_port"], port_);

    // Closing another tab keeps the saved target.
    json r = run_ok({"web", "close-tab", "--port", port_text(), "--tab", other.id});
    EXPECT_EQ(r, (json{{"closed", true}, {"target_id", other.id}, {"title", "Tovak Fixture Page"},
                       {"url", page_url()}, {"ok", true}, {"elapsed_ms", r["elapsed_ms"]}}));
    EXPECT_EQ(json::parse(read_file(session_file()))["web_target_id"], opened);

    // Without --tab the saved target is closed and forgotten.
    r = run_ok({"web", "close-tab", "--port", port_text()});
    EXPECT_EQ(r["target_id"], opened);
    session = json::parse(read_file(session_file()));
    EXPECT_FALSE(session.contains("web_target_id") && !session["web_target_id"].is_null()) << session.dump(2);
    for (const auto& t : web::list_page_tabs(port_)) {
        EXPECT_NE(t.id, opened);
        EXPECT_NE(t.id, other.id);
    }
    (void)tab;
}

TEST_F(WebBrowser, StatusAndVisibilityReports) {
    json r = run_ok({"web", "status", "--port", port_text()});
    EXPECT_EQ(r["cdp_connected"], true);
    EXPECT_TRUE(r["version"].contains("Browser"));
    EXPECT_EQ(r["tab_count"], r["tabs"].size());
    EXPECT_TRUE(r["browser_windows"].is_array());

    r = run_ok({"web", "visible", "status", "--port", port_text()});
    EXPECT_EQ(r["running"], true);
    EXPECT_EQ(r["headless"], true);
    EXPECT_EQ(r["visible"], false);
    EXPECT_EQ(r["port"], port_);

    // Already headless: nothing restarts, the session records the state.
    r = run_ok({"web", "hide", "--port", port_text()});
    EXPECT_EQ(r["changed"], false);
    EXPECT_EQ(r["focused"], false);
    EXPECT_EQ(json::parse(read_file(session_file()))["web_visible"], false);

    const std::string closed = std::to_string(free_loopback_port());
    r = run_ok({"web", "status", "--port", closed});
    EXPECT_EQ(r["cdp_connected"], false);
    EXPECT_EQ(r["hint"], "Launch with `tovak web launch --port " + closed +
                             "` or start Chrome with `--remote-debugging-port=" + closed +
                             "`. OS fallback remains active.");
    r = run_ok({"web", "visible", "status", "--port", closed});
    EXPECT_EQ(r["running"], false);
    EXPECT_TRUE(r["visible"].is_null());
    EXPECT_TRUE(r["version"].is_null());
    EXPECT_EQ(r["tabs"], json::array());
}

// `web hide` with nothing running starts a headless browser through the launch
// path; later calls reuse it.
class WebLaunch : public IsolatedEnv {
protected:
    void SetUp() override {
        if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
        IsolatedEnv::SetUp();
    }
    void TearDown() override {
        stop_browser_group(pid_);
        IsolatedEnv::TearDown();
    }
    pid_t pid_ = 0;
};

TEST_F(WebLaunch, StartsHeadlessThenReuses) {
    // The browser named by --browser: chromium with the flags that keep it off the network.
    const fs::path wrapper = dir() / "chromium-quiet";
    std::string script = "#!/bin/sh\nexec " + std::string(kChromium);
    for (const auto& f : chromium_quiet_flags()) script += " " + f;
    const fs::path said = dir() / "chromium.log";  // what the browser says, for a failed start
    write_file(wrapper, script + " \"$@\" 2>>'" + said.string() + "'\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    const std::string port = std::to_string(free_loopback_port());
    const fs::path profile = dir() / "profiles" / "p1";

    const ProcessResult started = run_tovak({"web", "hide", "--port", port, "--browser", wrapper.string(),
                                             "--profile-dir", profile.string(), "--no-sandbox"},
                                            {}, std::chrono::seconds(90),
                                            {{"XDG_CONFIG_HOME", home().string()}, {"XDG_CACHE_HOME", home().string()}});
    ASSERT_EQ(started.exit_code, 0) << describe(started) << "the browser said:\n" << read_file(said);
    json r = parse_output(started);
    pid_ = r["launch"].value("pid", 0);
    EXPECT_EQ(r["changed"], true);
    EXPECT_TRUE(r["previous_visible"].is_null());
    EXPECT_EQ(r["visible"], false);
    EXPECT_EQ(r["launch"]["already_running"], false);
    EXPECT_EQ(r["launch"]["headless"], true);
    EXPECT_EQ(r["launch"]["profile_dir"], profile.string());
    EXPECT_EQ(r["launch"]["browser"], wrapper.string());
    EXPECT_TRUE(fs::is_directory(profile));
    json session = json::parse(read_file(session_file()));
    EXPECT_EQ(session["web_cdp_port"], std::stoi(port));
    EXPECT_EQ(session["web_visible"], false);

    // The port is remembered: no --port from here on.
    r = parse_output(run_tovak({"web", "launch", "--headless"}));
    EXPECT_EQ(r["already_running"], true);
    EXPECT_TRUE(r["opened_tab"].is_null());
    EXPECT_EQ(r["port"], std::stoi(port));
    r = parse_output(run_tovak({"web", "eval", "navigator.userAgent"}));
    EXPECT_NE(r["value"].get<std::string>().find("HeadlessChrome"), std::string::npos) << r.dump();
}

// A caller reads `web launch` through a pipe, passed also as descriptor 9
// without close-on-exec: the pipe ends when tovak exits, though the browser
// and the dialog keeper it started run on.
TEST_F(WebLaunch, TheBrowserAndItsKeeperHoldNoneOfTheCallersPipes) {
    const fs::path wrapper = dir() / "chromium-quiet";
    std::string script = "#!/bin/sh\nexec " + std::string(kChromium);
    for (const auto& f : chromium_quiet_flags()) script += " " + f;
    write_file(wrapper, script + " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    const std::string port = std::to_string(free_loopback_port());
    EnvOverrides vars = env();
    vars["XDG_CONFIG_HOME"] = home().string();
    vars["XDG_CACHE_HOME"] = home().string();
    const ReadToEnd r = run_reading_to_end({tovak_exe().string(), "-j", "web", "launch", "--headless", "--port", port,
                                            "--browser", wrapper.string(), "--profile-dir",
                                            (dir() / "profile").string(), "--no-sandbox"},
                                           vars, 5s, 90s, dir().string());
    ASSERT_EQ(r.result.exit_code, 0) << describe(r.result);
    const json launched = parse_output(r.result);
    pid_ = launched.value("pid", 0);
    EXPECT_TRUE(r.pipe_ended) << "the pipe was still open " << r.after_exit.count() << " ms after tovak exited";
    EXPECT_LT(r.after_exit, 2s);
    EXPECT_EQ(::kill(pid_, 0), 0) << "the browser ended, so its end proves nothing";
    // The keeper writes its record once it has started, which a loaded
    // machine may take a while to do after the launch has answered.
    const fs::path record = home() / ".tovak" / ("dialog-keeper-" + port + ".json");
    const auto given_up = std::chrono::steady_clock::now() + 20s;
    while (read_file(record).find("\"secret\"") == std::string::npos && std::chrono::steady_clock::now() < given_up)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(read_file(record).find("\"secret\""), std::string::npos) << "no keeper runs: " << read_file(record);
}

}  // namespace
}  // namespace tovak::test
