// `mouse` and `keyboard` commands of tovak.exe against a fixture_app window under Wine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "text.h"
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
        app_ = start_wine(fixture_exe("fixture_app.exe"),
                          {"--title", title_, "--log", to_wine_path(log()), "--x", "100", "--y", "100"});
        ASSERT_TRUE(wait_for("ready", 30s)) << "no ready line; log:\n" << read_file(log());
        ASSERT_TRUE(has("move 104 123")) << read_file(log());
        // in front, whatever ran before
        run_json({"window", "focus", title_});
    }

    std::filesystem::path log() const { return dir() / "app.log"; }
    std::vector<std::string> lines() const { return split_lines(read_file(log())); }
    bool has(const std::string& line) const {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5s) const {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (has(line)) return true;
            std::this_thread::sleep_for(30ms);
        }
        return false;
    }
    // The last "text:" line: the edit box contents after its last change.
    std::string last_text() const {
        std::string text;
        for (const auto& l : lines())
            if (l.rfind("text:", 0) == 0) text = l.substr(5);
        return text;
    }

    json run_json(const std::vector<std::string>& args) {
        ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        try {
            // the command's own result, without the runner's envelope
            json out = json::parse(r.out);
            EXPECT_EQ(out["ok"], true) << r.out;
            out.erase("ok");
            out.erase("elapsed_ms");
            return out;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON: " << e.what() << "\n" << describe(r);
            return json();
        }
    }

    // A click into the edit box; it logs nothing, so give the app a moment to
    // take the focus before the keys that follow.
    void click_edit_box() {
        run_json({"mouse", "click", sx(110), sy(22)});
        std::this_thread::sleep_for(150ms);
    }

    static std::string sx(int client_x) { return std::to_string(kClientX + client_x); }
    static std::string sy(int client_y) { return std::to_string(kClientY + client_y); }

    std::string title_;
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
    EXPECT_TRUE(wait_for("lbuttondown 150 150")) << read_file(log());
    EXPECT_TRUE(wait_for("lbuttonup 150 150")) << read_file(log());

    // the button, given as one "x,y" text
    run_json({"mouse", "click", sx(260) + "," + sy(22)});
    EXPECT_TRUE(wait_for("click")) << read_file(log());

    run_json({"mouse", "right-click", sx(40), sy(200)});
    EXPECT_TRUE(wait_for("rbuttondown 40 200")) << read_file(log());
    EXPECT_TRUE(wait_for("rbuttonup 40 200")) << read_file(log());

    // the held key reaches the focused edit box around the clicks
    click_edit_box();
    r = run_json({"mouse", "click", sx(300), sy(100), "--mod", "shift", "--button", "L", "--count", "2"});
    EXPECT_EQ(r["modifiers"], (json{"shift"}));
    EXPECT_TRUE(wait_for("keydown 16")) << read_file(log());
    EXPECT_TRUE(wait_for("keyup 16")) << read_file(log());
    auto l = lines();
    EXPECT_EQ(std::count(l.begin(), l.end(), "lbuttondown 300 100"), 2) << read_file(log());
}

TEST_F(DesktopInputCommands, DragAndScroll) {
    run_json({"mouse", "drag", sx(50), sy(100), sx(250), sy(180), "--duration-ms", "100"});
    ASSERT_TRUE(wait_for("lbuttonup 250 180")) << read_file(log());
    auto l = lines();
    auto down = std::find(l.begin(), l.end(), "lbuttondown 50 100");
    auto up = std::find(l.begin(), l.end(), "lbuttonup 250 180");
    ASSERT_NE(down, l.end()) << read_file(log());
    EXPECT_LT(down, up);
    // the pointer travelled with the button held
    EXPECT_GE(std::count_if(down, up, [](const std::string& s) { return s.rfind("mousemove", 0) == 0; }), 3);

    json r = run_json({"mouse", "scroll", "--", "-2"});
    EXPECT_EQ(r, (json{{"clicks", -2}, {"horizontal", false}, {"x", nullptr}, {"y", nullptr}}));
    EXPECT_TRUE(wait_for("wheel -240")) << read_file(log());
}

TEST_F(DesktopInputCommands, DownAndUpHoldTheButton) {
    run_json({"mouse", "down", "--x", sx(60), "--y", sy(60)});
    run_json({"mouse", "move", sx(90), sy(70)});
    json r = run_json({"mouse", "up"});
    EXPECT_EQ(r, (json{{"button", "left"}, {"x", kClientX + 90}, {"y", kClientY + 70}, {"action", "up"}}));
    EXPECT_TRUE(wait_for("lbuttondown 60 60")) << read_file(log());
    EXPECT_TRUE(wait_for("lbuttonup 90 70")) << read_file(log());
}

TEST_F(DesktopInputCommands, TypingUnicodeIntoTheEditBox) {
    click_edit_box();
    json r = run_json({"keyboard", "type", "héllo wörld ✓"});
    EXPECT_EQ(r, (json{{"typed_chars", 13}, {"clear_first", false}, {"press_enter", false},
                       {"method", "KEYEVENTF_UNICODE"}}));
    ASSERT_TRUE(wait_for("text:héllo wörld ✓")) << read_file(log());

    // select all, then typing replaces the text
    r = run_json({"keyboard", "press", "ctrl+a"});
    EXPECT_EQ(r, (json{{"pressed", {"ctrl+a"}}, {"interval_ms", 50}}));
    run_json({"keyboard", "type", "new"});
    EXPECT_TRUE(wait_for("text:new")) << read_file(log());

    // --clear does the same in one step; a character beyond U+FFFF arrives whole
    run_json({"keyboard", "type", "😀 x", "--clear"});
    EXPECT_TRUE(wait_for("text:😀 x")) << read_file(log());
    EXPECT_EQ(last_text(), "😀 x");
}

TEST_F(DesktopInputCommands, KeysAndChords) {
    click_edit_box();
    json r = run_json({"keyboard", "press", "shift+b", "Left", "end", "--interval-ms", "10"});
    EXPECT_EQ(r["pressed"], (json{"shift+b", "Left", "end"}));
    EXPECT_TRUE(wait_for("text:B")) << read_file(log());
    EXPECT_TRUE(wait_for("keydown 37")) << read_file(log());
    EXPECT_TRUE(wait_for("keydown 35")) << read_file(log());

    EXPECT_EQ(run_json({"keyboard", "down", "Shift"}), (json{{"key", "Shift"}, {"vk", 16}, {"action", "down"}}));
    run_json({"keyboard", "hotkey", "c"});
    EXPECT_EQ(run_json({"keyboard", "up", "shift"}), (json{{"key", "shift"}, {"vk", 16}, {"action", "up"}}));
    EXPECT_TRUE(wait_for("text:BC")) << read_file(log());

    ProcessResult bad = run_tovak({"keyboard", "press", "a", "ctrl+bogus"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Error: Unknown key name 'bogus'\n");
    EXPECT_TRUE(wait_for("text:BCa")) << read_file(log());  // the chord before it was pressed
}
