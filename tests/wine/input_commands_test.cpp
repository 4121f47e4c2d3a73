// `mouse` and `keyboard` commands of tovak.exe against a fixture_app window under Wine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture_log.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

// Desktop*: runs alone on the display (see tests/CMakeLists.txt).
class DesktopInputCommands : public WineTest {
protected:
    // The fixture at (100, 100): its client area starts at (104, 123) on the screen.
    static constexpr int kClientX = 104;
    static constexpr int kClientY = 123;

    void SetUp() override {
        WineTest::SetUp();
        title_ = "Tovak Input " + std::to_string(::getpid());
        log_ = FixtureLog(dir() / "app.log");
        app_ = start_wine(fixture_exe("fixture_app.exe"),
                          {"--title", title_, "--log", to_wine_path(log_.path()), "--x", "100", "--y", "100"});
        ASSERT_TRUE(log_.wait_for("ready", 60s)) << "no ready line; log:\n" << log_.text();
        ASSERT_TRUE(log_.has("move 104 123")) << log_.text();
        // in front, whatever ran before
        run_json({"window", "focus", title_});
    }

    json run_json(const std::vector<std::string>& args) { return command_result(run_tovak(args)); }

    // A click into the edit box; it logs nothing, so give the app a moment to
    // take the focus before the keys that follow.
    void click_edit_box() {
        run_json({"mouse", "click", sx(110), sy(22)});
        std::this_thread::sleep_for(150ms);
    }

    static std::string sx(int client_x) { return std::to_string(kClientX + client_x); }
    static std::string sy(int client_y) { return std::to_string(kClientY + client_y); }

    std::string title_;
    FixtureLog log_{""};  // set up in SetUp, once dir() exists
    std::unique_ptr<Subprocess> app_;
};

TEST_F(DesktopInputCommands, MoveThenPosition) {
    EXPECT_EQ(run_json({"mouse", "move", "123", "45"}), (json{{"x", 123}, {"y", 45}, {"relative", false}}));
    EXPECT_EQ(run_json({"mouse", "pos"}), (json{{"x", 123}, {"y", 45}}));
    // smooth and relative moves end on the exact pixel too
    run_json({"mouse", "move", "400", "300", "--duration-ms", "60"});
    EXPECT_EQ(run_json({"mouse", "pos"}), (json{{"x", 400}, {"y", 300}}));
    EXPECT_EQ(run_json({"mouse", "move", "--relative", "--", "-10", "5"}),
              (json{{"x", 390}, {"y", 305}, {"relative", true}}));
    EXPECT_EQ(run_json({"mouse", "pos"}), (json{{"x", 390}, {"y", 305}}));
}

TEST_F(DesktopInputCommands, ClicksLandWhereAsked) {
    json r = run_json({"mouse", "click", sx(150), sy(150)});
    EXPECT_EQ(r, (json{{"button", "left"}, {"count", 1}, {"x", kClientX + 150}, {"y", kClientY + 150},
                       {"modifiers", json::array()}, {"method", "SendInput"}}));
    EXPECT_TRUE(log_.wait_for("lbuttondown 150 150")) << log_.text();
    EXPECT_TRUE(log_.wait_for("lbuttonup 150 150")) << log_.text();

    // the button, given as one "x,y" text
    run_json({"mouse", "click", sx(260) + "," + sy(22)});
    EXPECT_TRUE(log_.wait_for("click")) << log_.text();

    // the shortcuts' fixed buttons
    run_json({"mouse", "right-click", sx(40), sy(200)});
    EXPECT_TRUE(log_.wait_for("rbuttondown 40 200")) << log_.text();
    EXPECT_TRUE(log_.wait_for("rbuttonup 40 200")) << log_.text();
    r = run_json({"mouse", "middle-click", sx(60) + ", " + sy(210)});
    EXPECT_EQ(r["button"], "middle");
    EXPECT_TRUE(log_.wait_for("mbuttondown 60 210")) << log_.text();
    EXPECT_TRUE(log_.wait_for("mbuttonup 60 210")) << log_.text();
    r = run_json({"mouse", "double-click", sx(70), sy(220)});
    EXPECT_EQ(r["count"], 2);
    ASSERT_TRUE(log_.wait_for("lbuttonup 70 220")) << log_.text();
    auto presses = log_.lines();
    EXPECT_EQ(std::count(presses.begin(), presses.end(), "lbuttondown 70 220"), 2) << log_.text();

    // the held key reaches the focused edit box around the clicks
    click_edit_box();
    r = run_json({"mouse", "click", sx(300), sy(100), "--mod", "shift", "--button", "L", "--count", "2"});
    EXPECT_EQ(r["modifiers"], (json{"shift"}));
    EXPECT_TRUE(log_.wait_for("keydown 16")) << log_.text();
    EXPECT_TRUE(log_.wait_for("keyup 16")) << log_.text();
    auto l = log_.lines();
    EXPECT_EQ(std::count(l.begin(), l.end(), "lbuttondown 300 100"), 2) << log_.text();
}

// The click of last resort, when the system refuses synthetic input: messages
// posted to the window. One that takes no message is an error, not a click.
TEST_F(DesktopInputCommands, PostedClicksReachTheWindowOrFail) {
    const json active = run_json({"window", "active"});
    ASSERT_EQ(active["window"]["title"], title_) << active.dump(2);
    const std::string hwnd = std::to_string(active["window"]["hwnd"].get<uint64_t>());
    ProcessResult r = run_wine(fixture_exe("backend_probe.exe"), {"post-click", hwnd, sx(90), sy(190)});
    EXPECT_EQ(r.out, "{\"posted\":true}\n") << describe(r);
    EXPECT_TRUE(log_.wait_for("lbuttondown 90 190")) << log_.text();

    run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title_});
    app_->wait(30s);
    app_.reset();
    r = run_wine(fixture_exe("backend_probe.exe"), {"post-click", hwnd, sx(90), sy(190)});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out.rfind("error: PostMessage of a left click to window 0x", 0), 0u) << describe(r);
}

TEST_F(DesktopInputCommands, DragAndScroll) {
    run_json({"mouse", "drag", sx(50), sy(100), sx(250), sy(180), "--duration-ms", "100"});
    ASSERT_TRUE(log_.wait_for("lbuttonup 250 180")) << log_.text();
    auto l = log_.lines();
    auto down = std::find(l.begin(), l.end(), "lbuttondown 50 100");
    auto up = std::find(l.begin(), l.end(), "lbuttonup 250 180");
    ASSERT_NE(down, l.end()) << log_.text();
    EXPECT_LT(down, up);
    // the pointer travelled with the button held
    EXPECT_GE(std::count_if(down, up, [](const std::string& s) { return s.rfind("mousemove", 0) == 0; }), 3);

    json r = run_json({"mouse", "scroll", "--", "-2"});
    EXPECT_EQ(r, (json{{"clicks", -2}, {"horizontal", false}, {"x", nullptr}, {"y", nullptr}}));
    EXPECT_TRUE(log_.wait_for("wheel -240")) << log_.text();
    r = run_json({"mouse", "scroll", "1", "--horizontal", "--x", sx(200), "--y", sy(150)});
    EXPECT_EQ(r, (json{{"clicks", 1}, {"horizontal", true}, {"x", kClientX + 200}, {"y", kClientY + 150}}));
    EXPECT_TRUE(log_.wait_for("hwheel 120")) << log_.text();
    EXPECT_TRUE(log_.has("mousemove 200 150")) << log_.text();  // moved there first
}

TEST_F(DesktopInputCommands, DownAndUpHoldTheButton) {
    run_json({"mouse", "down", "--x", sx(60), "--y", sy(60)});
    run_json({"mouse", "move", sx(90), sy(70)});
    json r = run_json({"mouse", "up"});
    EXPECT_EQ(r, (json{{"button", "left"}, {"x", kClientX + 90}, {"y", kClientY + 70}, {"action", "up"}}));
    EXPECT_TRUE(log_.wait_for("lbuttondown 60 60")) << log_.text();
    EXPECT_TRUE(log_.wait_for("lbuttonup 90 70")) << log_.text();
}

TEST_F(DesktopInputCommands, TypingUnicodeIntoTheEditBox) {
    click_edit_box();
    json r = run_json({"keyboard", "type", "héllo wörld ✓"});
    EXPECT_EQ(r, (json{{"typed_chars", 13}, {"clear_first", false}, {"press_enter", false},
                       {"method", "KEYEVENTF_UNICODE"}}));
    ASSERT_TRUE(log_.wait_for("text:héllo wörld ✓")) << log_.text();

    // select all, then typing replaces the text
    r = run_json({"keyboard", "press", "ctrl+a"});
    EXPECT_EQ(r, (json{{"pressed", {"ctrl+a"}}, {"interval_ms", 50}}));
    run_json({"keyboard", "type", "new"});
    EXPECT_TRUE(log_.wait_for("text:new")) << log_.text();

    // --clear does the same in one step; a character beyond U+FFFF arrives whole
    run_json({"keyboard", "type", "😀 x", "--clear"});
    EXPECT_TRUE(log_.wait_for("text:😀 x")) << log_.text();
    EXPECT_EQ(log_.last_text(), "😀 x");
}

TEST_F(DesktopInputCommands, KeysAndChords) {
    click_edit_box();
    json r = run_json({"keyboard", "press", "shift+b", "Left", "end", "--interval-ms", "10"});
    EXPECT_EQ(r["pressed"], (json{"shift+b", "Left", "end"}));
    EXPECT_TRUE(log_.wait_for("text:B")) << log_.text();
    EXPECT_TRUE(log_.wait_for("keydown 37")) << log_.text();
    EXPECT_TRUE(log_.wait_for("keydown 35")) << log_.text();

    EXPECT_EQ(run_json({"keyboard", "down", "Shift"}), (json{{"key", "Shift"}, {"vk", 16}, {"action", "down"}}));
    run_json({"keyboard", "hotkey", "c"});
    EXPECT_EQ(run_json({"keyboard", "up", "shift"}), (json{{"key", "shift"}, {"vk", 16}, {"action", "up"}}));
    EXPECT_TRUE(log_.wait_for("text:BC")) << log_.text();

    ProcessResult bad = run_tovak({"keyboard", "press", "a", "ctrl+bogus"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Error: Unknown key name 'bogus'\n");
    EXPECT_TRUE(log_.wait_for("text:BCa")) << log_.text();  // the chord before it was pressed
}
