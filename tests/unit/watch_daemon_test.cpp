// The watch daemon's loop over a scripted screen, and its files.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/files.h"
#include "backend/interrupt.h"
#include "backend/proc_table.h"
#include "core/watch/watch.h"
#include "support/error.h"
#include "env_guard.h"
#include "process.h"
#include "scratch_dir.h"

namespace tovak::watch {
namespace {

using namespace std::chrono_literals;
using test::EnvGuard;
using test::ScratchDir;

// One text line per call, "Screen text" at (10, 4) of the image and "In window"
// at (60, 44); the dark pass sees the doubled image, so its boxes are doubled.
class FakeEngine : public win32::OcrEngine {
public:
    std::vector<uint32_t> widths;
    bool fail = false;
    std::vector<win32::RecognizedLine> recognize(const RgbaImage& image, const std::optional<std::string>&) override {
        widths.push_back(image.width);
        if (fail) throw Error("engine failed");
        const float k = image.width > 100 ? 2.0f : 1.0f;
        return {{"Screen text", {{"Screen text", 10 * k, 4 * k, 30 * k, 8 * k}}},
                {"In window", {{"In window", 60 * k, 44 * k, 10 * k, 4 * k}}}};
    }
};

// A 100 x 60 screen at (0, 0) whose pixels and foreground window each tick
// takes from `frames`; the clock moves only by sleeping.
class FakeHost : public DaemonHost {
public:
    struct Frame {
        uint8_t shade = 200;  // every pixel's grey level; 0 = the capture fails
        std::optional<WindowInfo> foreground;
    };
    std::vector<Frame> frames;
    size_t tick = 0;
    std::chrono::nanoseconds clock{0};
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> on_sleep = [] {};
    bool requested = false;  // a stop request (Ctrl-C, SIGTERM) has come
    FakeEngine ocr;

    std::chrono::nanoseconds now() override { return clock; }
    bool stop_requested() override { return requested; }
    void sleep(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        clock += d;
        ++tick;
        on_sleep();
    }
    const Frame& frame() const { return frames[std::min(tick, frames.size() - 1)]; }
    std::optional<win32::ScreenCapture> capture_primary() override {
        if (frame().shade == 0) return std::nullopt;
        win32::ScreenCapture c;
        c.width = 100;
        c.height = 60;
        c.bounds = make_rect(0, 0, 100, 60);
        c.pixels.assign(100 * 60 * 4, frame().shade);
        // a mark inside the window area, so its crop differs from a plain one
        c.pixels[(45 * 100 + 55) * 4] = 17;
        return c;
    }
    std::optional<WindowInfo> foreground_window() override { return frame().foreground; }
    uint64_t window_count() override { return 3; }
    win32::OcrEngine& engine() override { return ocr; }
};

Json rect(const Rect& r) { return win32::rect_to_json(r); }

WindowInfo window(uint64_t hwnd, Rect rect, const std::string& process = "app.exe") {
    WindowInfo w;
    w.hwnd = hwnd;
    w.process_name = process;
    w.title = "Window " + std::to_string(hwnd);
    w.rect = rect;
    return w;
}

class WatchDaemon : public ::testing::Test {
protected:
    ScratchDir dir;
    EnvGuard env;
    FakeHost host;
    std::string pid_path = dir.file("w/watch.pid");
    std::string stop_path = dir.file("w/watch.stop");

    void SetUp() override {
        std::filesystem::create_directories(dir.file("w"));
        env.set("TOVAK_WATCH_PID_PATH", pid_path);
        env.set("TOVAK_WATCH_CACHE_PATH", dir.file("w/cache.json"));
        env.set("TOVAK_KNOWLEDGE_PATH", dir.file("k.json"));
    }
    // Stops the loop when it is about to begin tick `n` (0-based).
    void stop_before_tick(size_t n) {
        host.on_sleep = [this, n] {
            if (host.tick == n) test::write_bytes(stop_path, "stop");
        };
    }
    bool exists(const std::string& p) const { return std::filesystem::exists(p); }
};

TEST(WatchFiles, PidTextAndStopPath) {
    EXPECT_EQ(parse_pid_text(" 1234\n"), 1234u);
    EXPECT_EQ(parse_pid_text("+7"), 7u);
    EXPECT_EQ(parse_pid_text("4294967295"), 4294967295u);
    for (const char* bad : {"", "+", "-1", "12a", "4294967296", "0x10", "1 2"})
        EXPECT_EQ(parse_pid_text(bad), std::nullopt) << bad;
    EXPECT_EQ(watch_stop_path("/a/b/watch.pid"), "/a/b/watch.stop");
    EXPECT_EQ(watch_stop_path("/a/b/daemon"), "/a/b/daemon.stop");
}

TEST(WatchFiles, DarkCaptureMeanLumaBelow95) {
    auto grey = [](uint8_t v) { return std::vector<uint8_t>(64 * 64 * 4, v); };
    EXPECT_TRUE(is_dark_capture(grey(94), 64, 64));
    EXPECT_FALSE(is_dark_capture(grey(95), 64, 64));
    EXPECT_FALSE(is_dark_capture({}, 0, 0));
    EXPECT_FALSE(is_dark_capture({0, 0}, 1, 1));
    // Pure green weighs 150/256: 160 gives luma 93.
    std::vector<uint8_t> green(16 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 160;
    EXPECT_TRUE(is_dark_capture(green, 4, 4));
}

TEST_F(WatchDaemon, MaxSecsZeroEndsBeforeTheFirstTick) {
    host.frames = {{}};
    DaemonOptions o;
    o.max_secs = 0;
    Json r = run_daemon(o, host);
    EXPECT_EQ(r, (Json{{"stopped", true}, {"ticks", 0}, {"snapshots_computed", 0}, {"elapsed_s", 0.0}}));
    EXPECT_FALSE(exists(pid_path));
    EXPECT_FALSE(exists(dir.file("w/cache.json")));
}

TEST_F(WatchDaemon, RewritesTheCacheOnlyWhenScreenOrForegroundChange) {
    const WindowInfo a = window(11, make_rect(50, 40, 30, 15));
    const WindowInfo b = window(22, make_rect(50, 40, 30, 15));
    host.frames = {
        {200, a},             // first tick: always a change
        {200, a},             // same: untouched
        {201, a},             // low bits only: same fingerprint
        {200, b},             // another window, same pixels: a change
        {0, b},               // failed capture: counted, nothing else
        {200, std::nullopt},  // a window to none: a change
        {120, std::nullopt},  // new pixels: a change
    };
    stop_before_tick(7);
    DaemonOptions o;
    o.interval_ms = 20;  // the loop never ticks faster than every 100 ms
    Json r = run_daemon(o, host);
    EXPECT_EQ(r["ticks"], 7);
    EXPECT_EQ(r["snapshots_computed"], 4);
    EXPECT_EQ(host.sleeps.front(), 100ms);
    EXPECT_EQ(r["elapsed_s"], 0.7);
    EXPECT_FALSE(exists(pid_path));
    EXPECT_FALSE(exists(stop_path));
    const WatchCacheFile cache = load_watch_cache();
    EXPECT_FALSE(cache.active_window.has_value());  // the last change had no window
    EXPECT_EQ(cache.window_count, 3u);
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries[0].ocr_pass, "normal");
}

TEST_F(WatchDaemon, ScreenAndWindowEntries) {
    const WindowInfo w = window(11, make_rect(50, 40, 30, 15));
    host.frames = {{200, w}};
    stop_before_tick(1);
    run_daemon({}, host);
    const WatchCacheFile cache = load_watch_cache();
    ASSERT_EQ(cache.entries.size(), 2u);
    const CachedOcrEntry& screen = cache.entries[0];
    const CachedOcrEntry& in_window = cache.entries[1];
    const auto capture = host.capture_primary();
    EXPECT_EQ(screen.frame_hash, frame_hash(*capture));
    EXPECT_EQ(rect(screen.bounds), rect(make_rect(0, 0, 100, 60)));
    ASSERT_EQ(screen.lines.size(), 2u);
    EXPECT_EQ(screen.lines[1].ref, "@t2");
    // The window entry: the fingerprint an OCR command of that rectangle computes,
    // and only the lines whose centres lie inside it, numbered afresh.
    std::vector<uint8_t> crop;
    for (int y = 40; y < 55; ++y)
        crop.insert(crop.end(), capture->pixels.begin() + (y * 100 + 50) * 4,
                    capture->pixels.begin() + (y * 100 + 80) * 4);
    EXPECT_EQ(in_window.frame_hash, frame_hash(crop, 30, 15));
    EXPECT_EQ(rect(in_window.bounds), rect(w.rect));
    ASSERT_EQ(in_window.lines.size(), 1u);
    EXPECT_EQ(in_window.lines[0].text, "In window");
    EXPECT_EQ(in_window.lines[0].ref, "@t1");
    EXPECT_EQ(cache.active_window->hwnd, 11u);
    EXPECT_EQ(host.ocr.widths, (std::vector<uint32_t>{100}));
}

TEST_F(WatchDaemon, KeepsEntriesAnotherProgramStoresBetweenSnapshots) {
    host.frames = {{200, std::nullopt}, {120, std::nullopt}};
    const Rect area = make_rect(5, 5, 20, 10);
    host.on_sleep = [&] {
        // an OCR command stores its result between the daemon's two snapshots
        if (host.tick == 1) store_cached_ocr("00000000000000aa", area, "normal", {}, 1.5, std::nullopt);
        if (host.tick == 2) test::write_bytes(stop_path, "stop");
    };
    EXPECT_EQ(run_daemon({}, host)["snapshots_computed"], 2);
    const WatchCacheFile cache = load_watch_cache();
    ASSERT_EQ(cache.entries.size(), 2u);
    // the daemon's newest screen in front; its first snapshot's entry replaced
    EXPECT_EQ(cache.entries[0].frame_hash, frame_hash(*host.capture_primary()));
    EXPECT_EQ(cache.entries[1].frame_hash, "00000000000000aa");
    EXPECT_EQ(rect(cache.entries[1].bounds), rect(area));
    EXPECT_EQ(cache.window_count, 3u);
}

TEST_F(WatchDaemon, PassAndOcrChoices) {
    struct Case {
        const char* name;
        uint8_t shade;
        bool dark_auto;
        bool ocr_enabled;
        bool hint;         // the app's knowledge prefers the dark pass
        bool engine_fails;
        std::optional<std::string> pass;  // none: no entries
    };
    const Case cases[] = {
        {"bright", 200, true, true, false, false, "normal"},
        {"dark screen", 40, true, true, false, false, "dark_inverted_2x"},
        {"dark screen, auto off", 40, false, true, false, false, "normal"},
        {"knowledge hint, auto off", 200, false, true, true, false, "dark_inverted_2x"},
        {"no ocr", 200, true, false, false, false, std::nullopt},
        {"engine fails", 200, true, true, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("k.json"));
        std::filesystem::remove(dir.file("w/cache.json"));  // no entries of the case before
        if (c.hint) test::write_bytes(dir.file("k.json"),
                                      R"({"version":1,"apps":{"app":{"app":"app","prefer_dark_ocr":true}}})");
        host = FakeHost();
        host.frames = {{c.shade, window(5, make_rect(500, 0, 10, 10))}};  // off the screen: no window entry
        host.ocr.fail = c.engine_fails;
        stop_before_tick(1);
        DaemonOptions o;
        o.dark_auto = c.dark_auto;
        o.ocr_enabled = c.ocr_enabled;
        EXPECT_EQ(run_daemon(o, host)["snapshots_computed"], 1);
        const WatchCacheFile cache = load_watch_cache();
        EXPECT_EQ(cache.active_window->hwnd, 5u);
        if (!c.pass) {
            EXPECT_TRUE(cache.entries.empty());
            continue;
        }
        ASSERT_EQ(cache.entries.size(), 1u);
        EXPECT_EQ(cache.entries[0].ocr_pass, *c.pass);
        // The dark pass maps the doubled image's boxes back to the screen.
        EXPECT_EQ(rect(cache.entries[0].lines[0].rect), rect(make_rect(10, 4, 30, 8)));
    }
}

// Ctrl-C or SIGTERM ends the loop as its stop file does: the files removed
// and the result of the ticks made; a request before it could take up the pid
// file ends it with nothing done.
TEST_F(WatchDaemon, AStopRequestEndsItCleanly) {
    host.frames = {{200, std::nullopt}};
    host.on_sleep = [this] {
        EXPECT_EQ(test::read_bytes(pid_path), std::to_string(win32::current_process_id()));
        if (host.tick == 2) host.requested = true;
    };
    const Json r = run_daemon({}, host);
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["ticks"], 2);
    EXPECT_EQ(r["snapshots_computed"], 1);
    EXPECT_FALSE(exists(pid_path));
    EXPECT_FALSE(exists(stop_path));
    EXPECT_EQ(watch_status()["running_pid"], nullptr);

    win32::FileLock running(pid_path, win32::FileLock::Mode::exclusive);
    test::write_bytes(pid_path, "4321");
    host = FakeHost();
    host.on_sleep = [this] { host.requested = true; };
    EXPECT_THROW(run_daemon({}, host), win32::Interrupted);
    EXPECT_LT(host.clock, 1s);  // it gave up waiting for the lock at once
    EXPECT_EQ(test::read_bytes(pid_path), "4321");
}

TEST_F(WatchDaemon, LeavesAnotherDaemonsPidFile) {
    host.frames = {{}};
    host.on_sleep = [this] {
        test::write_bytes(pid_path, "99999");  // a later daemon took over
        test::write_bytes(stop_path, "stop");
    };
    run_daemon({}, host);
    EXPECT_EQ(test::read_bytes(pid_path), "99999");
    EXPECT_FALSE(exists(stop_path));
}

// One daemon at most: a second one that finds the daemon lock held gives up
// without touching the running daemon's files.
TEST_F(WatchDaemon, ASecondDaemonFindsTheLockHeldAndLeavesTheFilesAlone) {
    test::write_bytes(pid_path, "4321");
    win32::FileLock running(pid_path, win32::FileLock::Mode::exclusive);
    DaemonOptions o;
    o.max_secs = 0;
    try {
        run_daemon(o, host);
        FAIL() << "the second daemon ran";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "A watch daemon is already running (pid 4321)");
    }
    EXPECT_EQ(test::read_bytes(pid_path), "4321");
    EXPECT_GE(host.clock, 2s);  // it waited a moment for a daemon being stopped to let go
    EXPECT_TRUE(host.frames.empty() || host.tick == 0);
}

// The lock holder is the daemon: when its pid file goes (a stop that could not
// end it), it is written again, so status and stop still find it.
TEST_F(WatchDaemon, PutsBackItsPidFileWhileItRuns) {
    host.frames = {{}};
    host.on_sleep = [this] {
        if (host.tick == 1) std::filesystem::remove(pid_path);
        if (host.tick == 2) {
            EXPECT_EQ(test::read_bytes(pid_path), std::to_string(win32::current_process_id()));
            test::write_bytes(stop_path, "stop");
        }
    };
    run_daemon({}, host);
    EXPECT_EQ(host.tick, 2u);
    EXPECT_FALSE(exists(pid_path));
    // Let go at the end: the next daemon starts at once.
    DaemonOptions o;
    o.max_secs = 0;
    host.clock = {};
    run_daemon(o, host);
    EXPECT_EQ(host.clock, 0s);
}

TEST_F(WatchDaemon, PidFolderThatCannotBeMadeFailsTheStart) {
    test::write_bytes(dir.file("file"), "x");
    env.set("TOVAK_WATCH_PID_PATH", dir.file("file/watch.pid"));
    DaemonOptions o;
    o.max_secs = 0;
    EXPECT_THROW(run_daemon(o, host), Error);
}

TEST_F(WatchDaemon, StopAndStatusNeverFailAndSpareOtherPrograms) {
    // No pid file: nothing to wait for.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(watch_stop(), (Json{{"stopped", true}, {"previous_pid", nullptr}}));
    test::write_bytes(pid_path, "letters");
    EXPECT_EQ(watch_stop()["previous_pid"], nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_FALSE(exists(pid_path));

    // A stale pid file naming a process that is not this program: reported as
    // stale (no daemon holds its lock), asked to stop, never killed.
    test::Subprocess other({"sleep", "30"});
    test::write_bytes(pid_path, std::to_string(other.pid()));
    Json status = watch_status();
    EXPECT_EQ(status["running_pid"], nullptr);
    EXPECT_EQ(status["stale_pid"], other.pid());
    EXPECT_EQ(status["cache"], nullptr);
    EXPECT_EQ(status["cache_path"], dir.file("w/cache.json"));
    EXPECT_EQ(watch_stop()["previous_pid"], other.pid());
    EXPECT_TRUE(other.running());
    EXPECT_FALSE(exists(pid_path));
    EXPECT_FALSE(exists(stop_path));
}

TEST(WatchStatus, CacheSummary) {
    WatchCacheFile f;
    f.updated_epoch_ms = 10'000;
    f.window_count = 4;
    f.active_window = window(7, make_rect(0, 0, 5, 5), "Notepad.exe");
    OcrLine l;
    f.entries.push_back({"00000000000000ab", make_rect(1, 2, 3, 4), "dark_inverted_2x", {l, l}, 9'000, 12.346});
    f.entries.push_back({"00000000000000cd", make_rect(0, 0, 1, 1), "normal", {}, 12'000, 0.5});
    EXPECT_EQ(cache_summary(f, 11'000),
              (Json{{"age_ms", 1000},
                    {"window_count", 4},
                    {"active_window", {{"hwnd", 7}, {"title", "Window 7"}, {"process", "Notepad.exe"}}},
                    {"entries",
                     {{{"frame_hash", "00000000000000ab"},
                       {"bounds", win32::rect_to_json(make_rect(1, 2, 3, 4))},
                       {"ocr_pass", "dark_inverted_2x"},
                       {"line_count", 2},
                       {"compute_ms", 12.35},
                       {"age_ms", 2000}},
                      {{"frame_hash", "00000000000000cd"},
                       {"bounds", win32::rect_to_json(make_rect(0, 0, 1, 1))},
                       {"ocr_pass", "normal"},
                       {"line_count", 0},
                       {"compute_ms", 0.5},
                       {"age_ms", 0}}}}}));
}

}  // namespace
}  // namespace tovak::watch
