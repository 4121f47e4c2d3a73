// `window dismiss`: Escape presses watched through the foreground window.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "cli/window_dismiss.h"
#include "support/error.h"

using namespace tovak;
using namespace tovak::cli;

namespace {

WindowInfo win(uint64_t hwnd, std::string title) {
    WindowInfo w;
    w.hwnd = hwnd;
    w.title = std::move(title);
    return w;
}

// The foreground window before the first Escape, then after each one (the
// last entry repeats). 0 means no foreground window; -1 a failing read.
class ScriptedDesktop : public DismissDesktop {
public:
    std::deque<int64_t> foregrounds;
    bool focus_fails = false;
    bool focus_refused = false;  // the window's record comes back, but another keeps the foreground
    bool escape_fails = false;
    std::vector<std::string> log;

    void press_escape() override {
        log.push_back("escape");
        if (escape_fails) throw Error("SendInput(KEYBOARD) failed for vk=0x1B");
    }
    void sleep_ms(uint64_t ms) override { log.push_back("sleep " + std::to_string(ms)); }
    std::optional<WindowInfo> foreground() override {
        int64_t h = foregrounds.front();
        if (foregrounds.size() > 1) foregrounds.pop_front();
        if (h < 0) throw Error("Window management requires Windows");
        if (h == 0) return std::nullopt;
        return win(static_cast<uint64_t>(h), "W" + std::to_string(h));
    }
    WindowInfo focus(uint64_t hwnd) override {
        log.push_back("focus " + std::to_string(hwnd));
        if (focus_fails) throw Error("Invalid HWND 0x1");
        WindowInfo w = win(hwnd, "focused");
        w.is_foreground = !focus_refused;
        return w;
    }
};

}  // namespace

TEST(Dismiss, WithoutTargetStopsWhenTheForegroundStays) {
    struct Case {
        std::deque<int64_t> foregrounds;
        uint32_t max_escapes;
        uint64_t delay_ms;
        uint32_t escapes_sent;
        std::vector<std::string> dismissed;
        uint64_t active;
    };
    const Case cases[] = {
        {{5, 5}, 3, 150, 1, {}, 5},
        {{7, 6, 5, 5}, 5, 10, 3, {"W7", "W6"}, 5},  // two dialogs close, then the main window stays
        {{1, 2, 3, 4}, 2, 0, 2, {"W1", "W2"}, 3},    // runs out of escapes
    };
    for (const Case& c : cases) {
        ScriptedDesktop d;
        d.foregrounds = c.foregrounds;
        DismissOutcome o = dismiss_windows(d, std::nullopt, c.max_escapes, c.delay_ms);
        EXPECT_EQ(o.escapes_sent, c.escapes_sent) << c.foregrounds.front();
        EXPECT_EQ(o.dismissed_titles, c.dismissed) << c.foregrounds.front();
        EXPECT_FALSE(o.target_focused);
        EXPECT_FALSE(o.focused_target);
        ASSERT_TRUE(o.active_window);
        EXPECT_EQ(o.active_window->hwnd, c.active);
        std::vector<std::string> presses;
        for (uint32_t i = 0; i < c.escapes_sent; ++i) {
            presses.push_back("escape");
            presses.push_back("sleep " + std::to_string(c.delay_ms));
        }
        EXPECT_EQ(d.log, presses);
    }
}

TEST(Dismiss, NoForegroundAtAllStopsAfterOneEscapeAndErrorsAreDropped) {
    ScriptedDesktop d;
    d.foregrounds = {-1};
    d.escape_fails = true;
    DismissOutcome o = dismiss_windows(d, std::nullopt, 3, 150);
    EXPECT_EQ(o.escapes_sent, 1u);
    EXPECT_FALSE(o.active_window);
}

TEST(Dismiss, ZeroEscapesFocusesTheTargetDirectly) {
    ScriptedDesktop d;
    d.foregrounds = {9};
    DismissOutcome o = dismiss_windows(d, win(4, "Target"), 0, 150);
    EXPECT_EQ(o.escapes_sent, 0u);
    EXPECT_EQ(d.log, (std::vector<std::string>{"focus 4"}));
    EXPECT_TRUE(o.target_focused);
    EXPECT_TRUE(o.focused_target);
    EXPECT_EQ(o.active_window->title, "focused");
}

TEST(Dismiss, TargetComingForwardEndsTheLoopWithoutFocusing) {
    ScriptedDesktop d;
    d.foregrounds = {9, 8, 4};
    DismissOutcome o = dismiss_windows(d, win(4, "Target"), 5, 1);
    EXPECT_EQ(o.escapes_sent, 2u);
    EXPECT_EQ(o.dismissed_titles, (std::vector<std::string>{"W9", "W8"}));
    EXPECT_TRUE(o.target_focused);
    EXPECT_FALSE(o.focused_target);  // the session is left alone
    EXPECT_EQ(o.active_window->hwnd, 4u);
    EXPECT_EQ(std::count(d.log.begin(), d.log.end(), "escape"), 2);
}

TEST(Dismiss, TargetAlreadyInFrontStillPressesOnce) {
    ScriptedDesktop d;
    d.foregrounds = {4, 4};
    DismissOutcome o = dismiss_windows(d, win(4, "Target"), 3, 1);
    EXPECT_EQ(o.escapes_sent, 1u);
    EXPECT_TRUE(o.target_focused);
    EXPECT_FALSE(o.focused_target);
}

TEST(Dismiss, FailedFinalFocus) {
    ScriptedDesktop d;
    d.foregrounds = {9, 9, 9};
    d.focus_fails = true;
    DismissOutcome o = dismiss_windows(d, win(4, "Target"), 2, 1);
    EXPECT_EQ(o.escapes_sent, 2u);  // with a target the same foreground does not end the loop
    EXPECT_FALSE(o.target_focused);
    EXPECT_FALSE(o.focused_target);
    EXPECT_EQ(o.active_window->hwnd, 9u);
    EXPECT_EQ(o.dismissed_titles, (std::vector<std::string>{}));
}

TEST(Dismiss, AFocusTheSystemRefusedIsNotReportedAsDone) {
    ScriptedDesktop d;
    d.foregrounds = {9, 9, 9};
    d.focus_refused = true;
    DismissOutcome o = dismiss_windows(d, win(4, "Target"), 2, 1);
    EXPECT_FALSE(o.target_focused);
    EXPECT_FALSE(o.focused_target);  // nor recorded as the session's window
    EXPECT_EQ(o.active_window->hwnd, 9u);
}
