// Polling waits over a scripted desktop and clock.
#include <gtest/gtest.h>

#include "core/wait/wait.h"
#include "error_text.h"
#include "fake_desktop.h"
#include "scratch_dir.h"

using namespace tovak;
using namespace tovak::test;
using namespace std::chrono_literals;

namespace {

class WaitTest : public ::testing::Test {
protected:
    ScratchDir dir;
    session::LoadedSession session{session::new_session_data(), dir.file("session.json")};
    FakeDesktop desktop;

    bool session_saved() const { return std::filesystem::exists(session.path); }
};

TEST(WaitText, DebugOptionalQuotesLikeTheTimeOutMessagesNeed) {
    EXPECT_EQ(wait::optional_text(std::nullopt), "none");
    EXPECT_EQ(wait::optional_text("Setup"), "\"Setup\"");
    EXPECT_EQ(wait::optional_text(""), "\"\"");
    EXPECT_EQ(wait::optional_text("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
    EXPECT_EQ(wait::optional_text(std::string("x\x01y\x1b") + "\x7f"), "\"x\\u{1}y\\u{1b}\\u{7f}\"");
    EXPECT_EQ(wait::optional_text("Käse ✓"), "\"Käse ✓\"");
}

TEST(WaitText, WaitedMsHasOneDecimal) {
    EXPECT_EQ(wait::waited_ms(0ns), Json(0.0));
    EXPECT_EQ(wait::waited_ms(1'234'560'000ns), Json(1234.6));
    EXPECT_EQ(wait::waited_ms(1'234'540'000ns), Json(1234.5));
    EXPECT_EQ(wait::waited_ms(80ms), Json(80.0));
}

TEST(WaitProcessMatch, PidOrNamePart) {
    const std::vector<flows::ProcessRow> table{
        {4, "System"}, {1234, "notepad.exe"}, {77, "Notepad.exe"}, {900, "explorer.exe"}, {5, "-5 tool"}};
    auto pids = [&](const std::string& target) {
        std::vector<uint32_t> out;
        for (const Json& p : wait::matching_processes(table, target)) out.push_back(p["pid"].get<uint32_t>());
        return out;
    };
    EXPECT_EQ(pids("1234"), (std::vector<uint32_t>{1234}));
    EXPECT_EQ(pids("  1234 "), (std::vector<uint32_t>{1234}));
    EXPECT_EQ(pids("+1234"), (std::vector<uint32_t>{1234}));
    EXPECT_EQ(pids("4"), (std::vector<uint32_t>{4}));  // a pid, never a part of 1234
    EXPECT_EQ(pids("4242"), (std::vector<uint32_t>{}));
    EXPECT_EQ(pids("NOTEPAD"), (std::vector<uint32_t>{1234, 77}));
    EXPECT_EQ(pids("-5"), (std::vector<uint32_t>{5}));  // a name, not a pid
    EXPECT_EQ(pids("+"), (std::vector<uint32_t>{}));
    EXPECT_EQ(pids("4294967296"), (std::vector<uint32_t>{}));  // too large for a pid: a name
    EXPECT_EQ(pids(" "), (std::vector<uint32_t>{4, 1234, 77, 900, 5}));
    EXPECT_EQ(wait::matching_processes(table, "explorer")[0], (Json{{"pid", 900}, {"name", "explorer.exe"}}));
}

TEST_F(WaitTest, WindowAppearsOnALaterPoll) {
    desktop.windows = [](int poll) {
        if (poll < 3) return std::vector<WindowInfo>{};
        return std::vector<WindowInfo>{window(42, "Setup Wizard"), window(7, "Setup 2")};
    };
    Json r = wait::wait_window("Setup", std::nullopt, false, false, 15000, 0, session, desktop);
    EXPECT_EQ(r["matched"], true);
    EXPECT_EQ(r["window"]["hwnd"], 42);
    EXPECT_FALSE(r.contains("gone"));
    // three pauses of the 20 ms floor before the fourth poll
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{20ms, 20ms, 20ms}));
    EXPECT_EQ(r["waited_ms"], Json(60.0));
    EXPECT_EQ(desktop.calls[0], (Json{{"call", "list_windows"}, {"title", "Setup"}, {"process", nullptr}}));
    EXPECT_EQ(session.data.active_hwnd, 42u);
    EXPECT_EQ(session.data.active_window_title, "Setup Wizard");
    EXPECT_TRUE(session_saved());
}

TEST_F(WaitTest, WindowTimesOutAfterTheLastPollPastTheDeadline) {
    // polls at 0, 30, 60, 90 and 120 ms: the fifth is the first past 100 ms
    std::string error = error_of([&] { wait::wait_window("Setup", std::nullopt, false, false, 100, 30, session, desktop); });
    EXPECT_EQ(error, "Timed out after 100ms waiting for window (title=\"Setup\", process=none, gone=false)");
    EXPECT_EQ(desktop.window_polls, 5);
    EXPECT_FALSE(session_saved());

    // a match on that last poll still succeeds, beyond the time-out
    FakeDesktop late;
    late.windows = [](int poll) {
        return poll == 4 ? std::vector<WindowInfo>{window(9, "Setup")} : std::vector<WindowInfo>{};
    };
    Json r = wait::wait_window("Setup", std::nullopt, false, false, 100, 30, session, late);
    EXPECT_EQ(r["waited_ms"], Json(120.0));
}

TEST_F(WaitTest, ZeroTimeOutLooksOnce) {
    std::string error = error_of([&] { wait::wait_window(std::nullopt, "app.exe", true, false, 0, 250, session, desktop); });
    // gone with nothing listed succeeds at once instead
    EXPECT_EQ(error, "(no error)");
    EXPECT_EQ(desktop.window_polls, 1);

    FakeDesktop again;
    again.windows = [](int) { return std::vector<WindowInfo>{window(1, "x")}; };
    error = error_of([&] { wait::wait_window(std::nullopt, "app.exe", true, false, 0, 250, session, again); });
    EXPECT_EQ(error, "Timed out after 0ms waiting for window (title=none, process=\"app.exe\", gone=true)");
    EXPECT_EQ(again.window_polls, 1);
    EXPECT_TRUE(again.sleeps.empty());
}

TEST_F(WaitTest, WindowGoneLeavesTheSessionAlone) {
    desktop.windows = [](int poll) {
        return poll < 2 ? std::vector<WindowInfo>{window(5, "Setup")} : std::vector<WindowInfo>{};
    };
    Json r = wait::wait_window("Setup", std::nullopt, true, true, 15000, 100, session, desktop);
    EXPECT_EQ(r, (Json{{"matched", true}, {"gone", true}, {"waited_ms", 200.0}}));
    EXPECT_FALSE(session.data.active_hwnd);
    EXPECT_FALSE(session_saved());
    for (const Json& c : desktop.calls) EXPECT_NE(c["call"], "focus");  // focus is ignored
}

TEST_F(WaitTest, WindowFocusReportsTheRefreshedRecord) {
    desktop.windows = [](int) { return std::vector<WindowInfo>{window(42, "listed")}; };
    Json r = wait::wait_window(std::nullopt, std::nullopt, false, true, 1000, 250, session, desktop);
    EXPECT_EQ(r["window"]["title"], "focused 42");
    EXPECT_EQ(r["window"]["is_foreground"], true);
    EXPECT_EQ(session.data.active_window_title, "focused 42");
}

TEST_F(WaitTest, WindowListingErrorsEndTheWait) {
    desktop.windows = [](int) -> std::vector<WindowInfo> { throw Error("Window management requires Windows"); };
    EXPECT_EQ(error_of([&] { wait::wait_window("x", std::nullopt, false, false, 5000, 20, session, desktop); }),
              "Window management requires Windows");
}

TEST_F(WaitTest, UiWaitCountsSearchErrorsAsNoMatch) {
    int searches = 0;
    flows::UiFindQuery seen;
    desktop.tier_table.ui_find = [&](session::LoadedSession&, const flows::UiFindQuery& q) -> Json {
        seen = q;
        if (++searches < 3) throw Error("No window matched filter");
        return Json{{"matches", {{{"ref", "@e2"}, {"window_hwnd", 77}, {"name", "OK"}}}}};
    };
    flows::UiClickRequest click;
    desktop.tier_table.ui_click = [&](session::LoadedSession&, const flows::UiClickRequest& r) {
        click = r;
        return Json{{"clicked", "@e2"}};
    };
    Json r = wait::wait_ui("OK", "Button", std::nullopt, std::nullopt, std::nullopt, "Dialog", true, false, true,
                           15000, 10, session, desktop);
    EXPECT_EQ(searches, 3);
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{30ms, 30ms}));  // the 30 ms floor
    EXPECT_EQ(r["element"]["ref"], "@e2");
    EXPECT_EQ(r["clicked"], (Json{{"clicked", "@e2"}}));
    EXPECT_EQ(seen.criteria.name, "OK");
    EXPECT_EQ(seen.criteria.control_type, "Button");
    EXPECT_EQ(seen.window.title, "Dialog");
    EXPECT_TRUE(seen.enabled_only);
    EXPECT_EQ(seen.depth, 10u);
    EXPECT_EQ(click.criteria.target, "@e2");
    EXPECT_EQ(click.window.hwnd, 77u);
    EXPECT_EQ(click.index, 0u);
    EXPECT_EQ(click.method, "auto");
    EXPECT_EQ(click.button, "left");
}

// A window that went takes its elements with it; a search that failed says
// nothing about them and is no proof that they are gone.
TEST_F(WaitTest, UiWaitGoneCountsAMissingWindowButNotAFailedSearch) {
    bool clicked = false;
    desktop.tier_table.ui_find = [](session::LoadedSession&, const flows::UiFindQuery&) -> Json {
        throw WindowNotFound("Window HWND 0x00000010 not found");
    };
    desktop.tier_table.ui_click = [&](session::LoadedSession&, const flows::UiClickRequest&) {
        clicked = true;
        return Json();
    };
    Json r = wait::wait_ui("OK", std::nullopt, std::nullopt, std::nullopt, 16, std::nullopt, false, true, true, 0,
                           300, session, desktop);
    EXPECT_EQ(r["gone"], true);
    EXPECT_FALSE(clicked);

    desktop.tier_table.ui_find = [](session::LoadedSession&, const flows::UiFindQuery&) -> Json {
        throw Error("UI Automation call timed out");
    };
    EXPECT_EQ(error_of([&] {
                  wait::wait_ui("OK", std::nullopt, std::nullopt, std::nullopt, 16, std::nullopt, false, true, false,
                                60, 300, session, desktop);
              }),
              "Timed out after 60ms waiting for UI element (name=\"OK\", type=none, auto_id=none, gone=true); "
              "the last look failed: UI Automation call timed out");

    // appear mode never sees a match: the time-out message names every criterion
    EXPECT_EQ(error_of([&] {
                  wait::wait_ui("OK", std::nullopt, "btn\"1", std::nullopt, 16, std::nullopt, false, false, false,
                                60, 300, session, desktop);
              }),
              "Timed out after 60ms waiting for UI element (name=\"OK\", type=none, "
              "auto_id=\"btn\\\"1\", gone=false)");
}

TEST_F(WaitTest, OcrWaitNeverClicksWhileWaitingForDisappearance) {
    std::vector<bool> click_flags;
    int polls = 0;
    desktop.tier_table.ocr_find = [&](session::LoadedSession&, const flows::OcrFindRequest& q) {
        click_flags.push_back(q.click);
        ++polls;
        if (polls < 3) return Json{{"matches", {{{"text", "Done"}}}}, {"clicked", false}};
        return Json{{"matches", Json::array()}, {"clicked", false}};
    };
    Json r = wait::wait_ocr("Done", std::nullopt, std::nullopt, std::nullopt, "1,2,3,4", true, true, 15000, 0,
                            session, desktop);
    EXPECT_EQ(r["gone"], true);
    EXPECT_EQ(click_flags, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{50ms, 50ms}));  // the 50 ms floor
}

TEST_F(WaitTest, OcrWaitReportsTheFirstMatchAndTheSearchsClick) {
    flows::OcrFindRequest seen;
    desktop.tier_table.ocr_find = [&](session::LoadedSession&, const flows::OcrFindRequest& q) {
        seen = q;
        return Json{{"matches", {{{"text", "Save"}, {"ref", "@t3"}}, {{"text", "Save as"}}}},
                    {"clicked", {{"x", 5}}}};
    };
    Json r = wait::wait_ocr("Save", "Editor", std::nullopt, std::nullopt, std::nullopt, false, true, 1000, 400,
                            session, desktop);
    EXPECT_EQ(r["match"], (Json{{"text", "Save"}, {"ref", "@t3"}}));
    EXPECT_EQ(r["clicked"], (Json{{"x", 5}}));
    EXPECT_TRUE(seen.click);
    EXPECT_EQ(seen.index, 0u);
    EXPECT_TRUE(seen.allow_cache);
    EXPECT_FALSE(seen.escape_on_miss);
    EXPECT_EQ(seen.window.window, "Editor");

    desktop.tier_table.ocr_find = [](session::LoadedSession&, const flows::OcrFindRequest&) -> Json {
        throw Error("Invalid region");
    };
    EXPECT_EQ(error_of([&] {
                  wait::wait_ocr("Sa've", std::nullopt, std::nullopt, std::nullopt, "bad", false, false, 0, 400,
                                 session, desktop);
              }),
              "Timed out after 0ms waiting for OCR text 'Sa've' (gone=false)");
}

// A missing engine is no "not there yet": the wait ends at the first poll with
// the engine's error, in either mode (gone mode would otherwise report success).
TEST_F(WaitTest, MissingEngineEndsUiAndOcrWaitsAtOnce) {
    int searches = 0;
    desktop.tier_table.ui_find = [&](session::LoadedSession&, const flows::UiFindQuery&) -> Json {
        ++searches;
        throw UnavailableError(Error::wrap(Error("Class not registered"), "Failed to instantiate CUIAutomation"));
    };
    desktop.tier_table.ocr_find = [&](session::LoadedSession&, const flows::OcrFindRequest&) -> Json {
        ++searches;
        throw UnavailableError("Windows OCR requires Windows");
    };
    for (bool gone : {false, true}) {
        searches = 0;
        desktop.sleeps.clear();
        EXPECT_EQ(error_of([&] {
                      wait::wait_ui("OK", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                    gone, false, 15000, 300, session, desktop);
                  }),
                  "Failed to instantiate CUIAutomation: Class not registered");
        EXPECT_EQ(error_of([&] {
                      wait::wait_ocr("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, gone, false, 15000,
                                     300, session, desktop);
                  }),
                  "Windows OCR requires Windows");
        EXPECT_EQ(searches, 2);
        EXPECT_TRUE(desktop.sleeps.empty());
    }
}

TEST_F(WaitTest, ProcessWaitReportsEveryMatch) {
    desktop.processes = [](int poll) {
        std::vector<flows::ProcessRow> t{{1, "init"}};
        if (poll >= 1) t.push_back({300, "App.exe"});
        if (poll >= 2) t.push_back({301, "app.exe"});
        return t;
    };
    Json r = wait::wait_process("app", false, 30000, 10, desktop);
    EXPECT_EQ(r["processes"], (Json::array({{{"pid", 300}, {"name", "App.exe"}}})));
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{50ms}));

    // the message shows the target as given, before trimming
    EXPECT_EQ(error_of([&] { wait::wait_process(" init ", true, 0, 300, desktop); }),
              "Timed out after 0ms waiting for process ' init ' (gone=true)");
    // A blank name would match every process (this program too): refused, in
    // a batch step as in the command, before the first look.
    const size_t sleeps = desktop.sleeps.size();
    for (const char* blank : {"", " ", "\t"}) {
        EXPECT_EQ(error_of([&] { wait::wait_process(blank, false, 30000, 10, desktop); }),
                  "The process to wait for cannot be blank");
    }
    EXPECT_EQ(desktop.sleeps.size(), sleeps);
}

TEST_F(WaitTest, HugeTimeOutsAndIntervalsDoNotOverflow) {
    desktop.processes = [](int poll) {
        return poll < 1 ? std::vector<flows::ProcessRow>{} : std::vector<flows::ProcessRow>{{9, "late"}};
    };
    Json r = wait::wait_process("late", false, UINT64_MAX, UINT64_MAX, desktop);
    EXPECT_EQ(r["matched"], true);
    ASSERT_EQ(desktop.sleeps.size(), 1u);
    EXPECT_GT(desktop.sleeps[0], 24h * 365);
}

}  // namespace
