// `window` commands of tovak.exe against fixture_app windows under Wine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fixture_log.h"
#include "json_output.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

// Desktop*: runs alone on the display (see tests/CMakeLists.txt).
class DesktopWindowCommands : public WineTest {
protected:
    struct App {
        std::unique_ptr<Subprocess> process;
        FixtureLog log{""};
        std::string title;
        uint64_t hwnd = 0;
    };

    // A fixture window with a title of its own (other tests may have windows too).
    App start_app(const std::string& name, int x, int y, const std::vector<std::string>& more = {}) {
        App app;
        app.title = "Tovak " + name + " " + std::to_string(::getpid());
        app.log = FixtureLog(dir() / (name + ".log"));
        std::vector<std::string> args{"--title", app.title, "--log", to_wine_path(app.log.path()),
                                      "--x", std::to_string(x), "--y", std::to_string(y)};
        args.insert(args.end(), more.begin(), more.end());
        app.process = start_wine(fixture_exe("fixture_app.exe"), args);
        EXPECT_TRUE(app.log.wait_for("ready", 60s)) << "no ready line; log:\n" << app.log.text();
        app.hwnd = app.log.hwnd();
        return app;
    }

    json tovak_json(const std::vector<std::string>& args) { return command_result(run_tovak(args)); }

    // The one window listed for a title filter.
    json listed(const std::string& title, bool all = false) {
        std::vector<std::string> args{"window", "list", "--title", title};
        if (all) args.push_back("--all");
        json out = tovak_json(args);
        EXPECT_EQ(out["count"], 1) << out.dump(2);
        return out["windows"].size() == 1 ? out["windows"][0] : json();
    }
};

TEST_F(DesktopWindowCommands, ListShowsTheFixtureWindow) {
    App app = start_app("List", 120, 130);
    ASSERT_FALSE(HasFailure());
    json w = listed(app.title);
    EXPECT_EQ(w["title"], app.title);
    EXPECT_EQ(w["hwnd"], app.hwnd);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(app.hwnd));
    EXPECT_EQ(w["hwnd_hex"], hex);
    EXPECT_GT(w["pid"].get<uint32_t>(), 0u);
    EXPECT_EQ(w["process_name"], "fixture_app.exe");
    EXPECT_EQ(w["class_name"], "TovakFixtureApp");
    EXPECT_EQ(w["state"], "normal");
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["is_responding"], true);
    // Wine has no frame bounds from the window manager: the window rectangle it was created with.
    EXPECT_EQ(w["rect"], (json{{"x", 120}, {"y", 130}, {"width", 480}, {"height", 320}, {"center_x", 360},
                               {"center_y", 290}}));

    // The unfiltered listing has it too, and the filters narrow it down.
    json all = tovak_json({"window", "list"});
    EXPECT_EQ(all["count"], all["windows"].size());
    EXPECT_TRUE(std::any_of(all["windows"].begin(), all["windows"].end(),
                            [&](const json& x) { return x["hwnd"] == app.hwnd; }));
    json by_class = tovak_json({"window", "list", "--class-name", "tovakfixtureapp", "--pid",
                                std::to_string(w["pid"].get<uint32_t>()), "--process", "FIXTURE_APP"});
    EXPECT_EQ(by_class["count"], 1) << by_class.dump(2);
    EXPECT_EQ(tovak_json({"window", "list", "--title", app.title, "--pid", "1"})["count"], 0);
}

TEST_F(DesktopWindowCommands, FocusBringsAWindowForwardAndRecordsIt) {
    App first = start_app("First", 60, 60);
    App second = start_app("Second", 300, 200);  // shown last: in front
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(tovak_json({"window", "active"})["window"]["hwnd"], second.hwnd);

    // a part of the title, in another letter case
    std::string part = "tovak FIRST";
    json focused = tovak_json({"window", "focus", part});
    EXPECT_EQ(focused["window"]["hwnd"], first.hwnd);
    EXPECT_EQ(focused["window"]["is_foreground"], true);
    EXPECT_EQ(tovak_json({"window", "active"})["window"]["hwnd"], first.hwnd);
    EXPECT_TRUE(first.log.wait_for("activate"));

    json status = tovak_json({"session", "status"});
    EXPECT_EQ(status["active_hwnd"], first.hwnd) << status.dump(2);

    // the recorded window is the fallback of later window commands
    tovak_json({"window", "focus", "--hwnd", std::to_string(second.hwnd)});
    json state = tovak_json({"window", "minimize"});
    EXPECT_EQ(state["window"]["hwnd"], second.hwnd);
    // focusing a minimised window restores it
    focused = tovak_json({"window", "focus"});
    EXPECT_EQ(focused["window"]["hwnd"], second.hwnd);
    EXPECT_EQ(focused["window"]["state"], "normal");
    EXPECT_EQ(focused["window"]["is_foreground"], true);
}

TEST_F(DesktopWindowCommands, MoveAndResize) {
    App app = start_app("Move", 100, 100);
    ASSERT_FALSE(HasFailure());
    json moved = tovak_json({"window", "move", app.title, "--x", "200", "--y", "150"});
    EXPECT_EQ(moved["window"]["rect"]["x"], 200);
    EXPECT_EQ(moved["window"]["rect"]["width"], 480);

    tovak_json({"window", "move", "--hwnd", std::to_string(app.hwnd), "--width", "300", "--height", "10"});
    json w = listed(app.title);
    EXPECT_EQ(w["rect"], (json{{"x", 200}, {"y", 150}, {"width", 300}, {"height", 30}, {"center_x", 350},
                               {"center_y", 165}}));

    // a maximised window is restored, then placed
    tovak_json({"window", "maximize", app.title});
    moved = tovak_json({"window", "move", app.title, "--x", "50"});
    EXPECT_EQ(moved["window"]["state"], "normal");
    EXPECT_EQ(moved["window"]["rect"], (json{{"x", 50}, {"y", 150}, {"width", 300}, {"height", 30},
                                             {"center_x", 200}, {"center_y", 165}}));
}

TEST_F(DesktopWindowCommands, ShowStates) {
    App app = start_app("States", 100, 100);
    ASSERT_FALSE(HasFailure());
    json r = tovak_json({"window", "minimize", app.title});
    EXPECT_EQ(r["state"], "minimize");
    EXPECT_EQ(r["window"]["state"], "minimized");
    EXPECT_EQ(listed(app.title)["state"], "minimized");

    r = tovak_json({"window", "restore", app.title});
    EXPECT_EQ(r["window"]["state"], "normal");
    r = tovak_json({"window", "maximize", app.title});
    EXPECT_EQ(r["window"]["state"], "maximized");
    tovak_json({"window", "restore", app.title});

    r = tovak_json({"window", "topmost", app.title});
    EXPECT_EQ(r["state"], "topmost");
    EXPECT_EQ(r["window"]["is_topmost"], true);
    r = tovak_json({"window", "topmost", app.title, "--off"});
    EXPECT_EQ(r["state"], "notopmost");
    EXPECT_EQ(r["window"]["is_topmost"], false);

    r = tovak_json({"window", "hide", app.title});
    EXPECT_EQ(r["window"]["state"], "hidden");
    EXPECT_EQ(r["window"]["visible"], false);
    // hidden windows are only listed with --all, and a title target still finds them
    EXPECT_EQ(tovak_json({"window", "list", "--title", app.title})["count"], 0);
    EXPECT_EQ(listed(app.title, true)["state"], "hidden");
    r = tovak_json({"window", "show", app.title});
    EXPECT_EQ(r["window"]["state"], "normal");
}

TEST_F(DesktopWindowCommands, CloseAsksTheWindowAndForceKillsTheProcess) {
    App polite = start_app("Polite", 80, 80);
    App stubborn = start_app("Stubborn", 200, 200);
    ASSERT_FALSE(HasFailure());

    json closed = tovak_json({"window", "close", polite.title});
    EXPECT_EQ(closed["method"], "WM_CLOSE");
    EXPECT_EQ(closed["hwnd"], polite.hwnd);
    ProcessResult r = polite.process->wait(30s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(polite.log.has("close"));

    json killed = tovak_json({"window", "close", "--title", stubborn.title, "--force"});
    EXPECT_EQ(killed["method"], "taskkill_force");
    EXPECT_GT(killed["pid"].get<uint32_t>(), 0u);
    r = stubborn.process->wait(30s);
    EXPECT_FALSE(r.timed_out) << "the forced close left the fixture running";
    EXPECT_FALSE(stubborn.log.has("close"));  // killed, not asked
    EXPECT_FALSE(stubborn.log.has("exit"));
}

// Raising, moving or showing a window waits for its program: a hung one is
// reported at once instead of holding the command for good.
TEST_F(DesktopWindowCommands, AHungWindowIsReportedNotWaitedFor) {
    App hung = start_app("Hung", 60, 60, {"--hang-after", "1000"});
    App front = start_app("Front", 300, 200);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(hung.log.wait_for("hang", 30s)) << hung.log.text();
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(hung.hwnd));
    const std::string error = "Window " + std::string(hex) +
                              " is not responding: its program has handled no message for 5 s; nothing was done to it";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "window", "focus", hung.title},
          std::vector<std::string>{"--json", "window", "move", hung.title, "--x", "5"},
          std::vector<std::string>{"--json", "window", "minimize", hung.title}}) {
        const ProcessResult r = run_tovak(args, {}, 60s);
        ASSERT_FALSE(r.timed_out) << args[2] << " waited for the hung window";
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r)["error"], error) << describe(r);
    }
    // It can still be ended.
    tovak_json({"window", "close", hung.title, "--force"});
    EXPECT_FALSE(hung.process->wait(30s).timed_out);
}

TEST_F(DesktopWindowCommands, DismissWithATargetFocusesIt) {
    App back = start_app("Back", 60, 60);
    App front = start_app("Front", 300, 200);
    ASSERT_FALSE(HasFailure());
    json r = tovak_json({"window", "dismiss", back.title, "--max-escapes", "1", "--delay-ms", "50"});
    EXPECT_EQ(r["escapes_sent"], 1);
    EXPECT_EQ(r["target_focused"], true);
    EXPECT_EQ(r["active_window"]["hwnd"], back.hwnd);
    EXPECT_TRUE(front.log.wait_for("keydown 27")) << front.log.text();  // the Escape went to the front window
    EXPECT_EQ(tovak_json({"session", "status"})["active_hwnd"], back.hwnd);

    // without a target (or with one that matches nothing) it stops once the same window stays in front
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"window", "dismiss", "--delay-ms", "50"},
          std::vector<std::string>{"window", "dismiss", "--title", "nosuch window 9q", "--delay-ms", "50"}}) {
        r = tovak_json(args);
        EXPECT_EQ(r["escapes_sent"], 1) << r.dump(2);
        EXPECT_EQ(r["dismissed_titles"], json::array());
        EXPECT_EQ(r["target_focused"], false);
        EXPECT_EQ(r["active_window"]["hwnd"], back.hwnd);
    }
}

TEST_F(DesktopWindowCommands, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"window", "focus", "nosuch window 9q"}, "Error: No window matched target 'nosuch window 9q'\n"},
        {{"window", "focus", "--title", "nosuch window 9q"}, "Error: No window matched filter\n"},
        {{"window", "move", "--hwnd", "1", "--x", "5"}, "Error: Window HWND 0x1 not found\n"},
        {{"window", "close", "--hwnd", "3054"}, "Error: Window HWND 0xBEE not found\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_tovak(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, c.error) << describe(r);
        EXPECT_EQ(r.out, "");
    }
    App app = start_app("Errors", 100, 100);
    ASSERT_FALSE(HasFailure());
    ProcessResult r = run_tovak({"--json", "window", "focus", "--title", "nosuch window 9q"});
    EXPECT_EQ(r.exit_code, 1);
    json j = parse_output(r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "No window matched filter");
}
