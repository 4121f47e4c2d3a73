// The window fixture under Xvfb: it starts, shows its window, logs events, and
// closes on WM_CLOSE. Later desktop tests build on exactly this.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;

// Desktop*: runs alone on the display (see tests/CMakeLists.txt).
class DesktopFixtureApp : public WineTest {
protected:
    // Starts fixture_app at (x, y), 480 x 320, and waits for its ready line.
    std::unique_ptr<Subprocess> start_app(const std::string& title, int x, int y) {
        auto app = start_wine(fixture_exe("fixture_app.exe"),
                              {"--title", title, "--log", to_wine_path(log()), "--x",
                               std::to_string(x), "--y", std::to_string(y)});
        EXPECT_TRUE(wait_for_log_line(log(), "ready", 30s))
            << "no ready line; log so far:\n" << read_file(log()) << "\nstderr:\n" << app->err_so_far();
        return app;
    }
    std::filesystem::path log() const { return dir() / "app.log"; }
    std::string title() const { return "Tovak Fixture " + std::to_string(::getpid()); }
};

TEST_F(DesktopFixtureApp, StartsShowsAndClosesOnRequest) {
    auto log = this->log();
    // A title of our own: other tests of the run may have windows of their own.
    std::string title = this->title();
    auto app = start_app(title, 50, 60);
    ASSERT_FALSE(HasFailure()) << "fixture_app did not get ready";
    auto lines = split_lines(read_file(log));
    auto ready = std::find(lines.begin(), lines.end(), "ready");
    ASSERT_NE(ready, lines.begin());
    EXPECT_EQ((ready - 1)->rfind("hwnd 0x", 0), 0u) << read_file(log);
    // Placed exactly where asked: client origin = window origin + border and caption.
    EXPECT_NE(std::find(lines.begin(), ready, "move 54 83"), ready) << read_file(log);

    auto closer = run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title});
    EXPECT_EQ(closer.exit_code, 0) << describe(closer);

    auto r = app->wait(30s);
    EXPECT_FALSE(r.timed_out) << "fixture_app did not exit after WM_CLOSE; log:\n" << read_file(log);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    // Destroying the window may still log a deactivation after the close.
    lines = split_lines(read_file(log));
    ready = std::find(lines.begin(), lines.end(), "ready");
    EXPECT_NE(std::find(ready, lines.end(), "close"), lines.end()) << read_file(log);
    EXPECT_EQ(lines.back(), "exit");
}

TEST_F(DesktopFixtureApp, CloseWindowReportsAMissingTitle) {
    auto r = run_wine(fixture_exe("fixture_console.exe"),
                      {"--close-window", "No Such Window Title 7f3a"});
    EXPECT_EQ(r.exit_code, 3) << describe(r);
}

TEST_F(DesktopFixtureApp, RecordsInputAndShowsItsColours) {
    auto app = start_app(title(), 100, 100);
    ASSERT_FALSE(HasFailure()) << "fixture_app did not get ready";
    // Unmanaged window at (100, 100): the client area starts 4 px in and below the
    // 23 px caption, as its own "move" line reports.
    ASSERT_NE(read_file(log()).find("move 104 123\n"), std::string::npos) << read_file(log());
    const int cx = 104, cy = 123;
    auto xy = [](int v) { return std::to_string(v); };

    // One action at a time, each confirmed by the log: input queued while the app still
    // handles the previous click would go to whichever window holds the mouse capture.
    auto act = [&](std::vector<std::string> args, const std::string& expect) {
        auto r = run_wine(fixture_exe("fixture_console.exe"), args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_TRUE(wait_for_log_line(log(), expect, 10s))
            << "no '" << expect << "' line; log:\n" << read_file(log());
    };
    act({"--focus-window", title(), "--click", xy(cx + 100), xy(cy + 20), "--type", "hé✓"},
        "text:hé✓");                                                 // edit box
    act({"--click", xy(cx + 260), xy(cy + 20)}, "click");            // button
    act({"--click", xy(cx + 150), xy(cy + 150)}, "lbuttonup 150 150");  // client area
    EXPECT_TRUE(wait_for_log_line(log(), "lbuttondown 150 150", 1s)) << read_file(log());
    EXPECT_TRUE(wait_for_log_line(log(), "char 10003", 1s)) << read_file(log());

    auto r = run_wine(fixture_exe("fixture_console.exe"),
                      {"--pixel", xy(cx + 150), xy(cy + 200), "--close-window", title()});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, "pixel " + xy(cx + 150) + " " + xy(cy + 200) + " 2080C0\n");
    auto done = app->wait(30s);
    EXPECT_EQ(done.exit_code, 0) << describe(done);
    EXPECT_EQ(split_lines(read_file(log())).back(), "exit");
}
