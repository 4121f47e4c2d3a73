// Browser discovery, launch arguments, visibility words and observation, and
// the screenshot's Base64 decoding.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "backend/browser.h"
#include "core/web/browser.h"
#include "env_guard.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "loopback_server.h"
#include "support/base64.h"

namespace tovak::web {
namespace {

using test::EnvGuard;
using test::error_of;

TEST(BrowserLaunch, ArgumentsInOrder) {
    EXPECT_EQ(browser_arguments(9222, "/p", false, false, std::nullopt),
              (std::vector<std::string>{"--remote-debugging-port=9222", "--user-data-dir=/p", "--no-first-run",
                                        "--no-default-browser-check", "--window-size=1280,860", "about:blank"}));
    EXPECT_EQ(browser_arguments(9300, "/q r", true, true, std::string("https://x/")),
              (std::vector<std::string>{"--remote-debugging-port=9300", "--user-data-dir=/q r", "--no-first-run",
                                        "--no-default-browser-check", "--window-size=1280,860", "--headless=new",
                                        "--disable-gpu", "--no-sandbox", "https://x/"}));
}

TEST(BrowserLaunch, ProfileFolder) {
    test::ScratchDir dir;
    EnvGuard env;
    env.set("HOME", dir.path().string());
    EXPECT_EQ(browser_profile_dir(std::string("rel/p"), 9222), "rel/p");
    EXPECT_EQ(browser_profile_dir(std::nullopt, 9333), (dir.path() / ".quillon" / "browser-profile-9333").string());
}

TEST(BrowserLaunch, ExecutableSearch) {
    test::ScratchDir dir;
    EnvGuard env;
    const std::string exe = dir.file("mybrowser");
    test::write_bytes(exe, "#!/bin/sh\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    EXPECT_EQ(find_browser_executable(exe), exe);
    EXPECT_EQ(find_browser_executable(dir.path().string()), dir.path().string());  // any existing path
    env.set("PATH", "/nonexistent:" + dir.path().string());
    EXPECT_EQ(find_browser_executable(std::string("mybrowser")), exe);
    EXPECT_EQ(error_of([] { find_browser_executable(std::string("no-such-browser-x")); }),
              "Requested browser executable 'no-such-browser-x' not found");
}

// True once the process has ended (gone, or a zombie nobody reaps here), within 5 s.
bool ends(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close + 1, 3, " Z ") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A failed launch leaves nothing of its own running: a browser that never opens
// its port is ended with what it started at the end of the wait; one that ends
// by itself is said so at once, with its exit code.
TEST(BrowserLaunch, AStartThatNeverAnswersLeavesNothingRunning) {
    test::ScratchDir dir;
    const std::filesystem::path child = dir.path() / "child";
    const struct {
        const char* name;
        std::string script;
        std::string outcome;
        std::chrono::milliseconds within;
    } cases[] = {
        {"hangs", "sleep 300 &\necho $! > '" + child.string() + "'\nexec sleep 300", " within 3s; it was ended",
         std::chrono::seconds(6)},
        {"hands over", "exit 0",
         ": it ended with exit code 0 (as a browser does that hands the start over to one already running "
         "with its profile)",
         std::chrono::seconds(1)},
        {"fails", "exit 3", ": it ended with exit code 3", std::chrono::seconds(1)},
        {"fails later", "sleep 0.5\nexit 4", ": it ended with exit code 4", std::chrono::milliseconds(1500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = dir.file("browser");
        test::write_bytes(program, "#!/bin/sh\n" + c.script + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        session::LoadedSession session;
        session.path = dir.file("session.json");
        const uint16_t port = test::free_loopback_port();
        const BrowserStart start{program, dir.file("profile"), std::chrono::milliseconds(3000)};
        const auto began = std::chrono::steady_clock::now();
        const std::string error = error_of([&] { launch_browser(session, start, std::nullopt, port, true, false); });
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.within);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            error, m, std::regex("Launched browser PID (\\d+) did not expose CDP on port " + std::to_string(port) + "(.*)")))
            << error;
        EXPECT_EQ(m[2], c.outcome);
        EXPECT_TRUE(ends(std::stoi(m[1]))) << error;
    }
    std::ifstream started(child);
    pid_t grandchild = 0;
    ASSERT_TRUE(started >> grandchild);
    EXPECT_TRUE(ends(grandchild));
}

// A port held by something that is no browser fails the launch at once,
// before any browser is started to wait for a port it could never open.
TEST(BrowserLaunch, APortHeldByAnotherProgramStartsNothing) {
    test::ScratchDir dir;
    const std::filesystem::path started = dir.path() / "started";
    const std::string program = dir.file("browser");
    test::write_bytes(program, "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 300\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    test::LoopbackServer other([](const std::string&, const std::string&) { return test::HttpReply{404, "nope"}; });
    const std::string port = std::to_string(other.port());
    session::LoadedSession session;
    session.path = dir.file("session.json");
    const BrowserStart start{program, dir.file("profile"), std::chrono::milliseconds(3000)};
    const std::string error =
        error_of([&] { launch_browser(session, start, std::nullopt, other.port(), true, false); });
    EXPECT_EQ(error, "Port " + port +
                         " on 127.0.0.1 is in use by a program that does not answer as a browser's DevTools endpoint "
                         "(choose another --port): CDP /json/version failed on port " + port +
                         ": HTTP status 404 Not Found");
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(session.data.web_cdp_port.has_value());
}

TEST(BrowserLaunch, WindowsInstallCandidates) {
    const auto env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "ProgramFiles") return "C:\\Program Files";
        if (name == "LOCALAPPDATA") return "C:\\Users\\u\\AppData\\Local\\";
        return std::nullopt;
    };
    EXPECT_EQ(win32::windows_browser_candidates(env),
              (std::vector<std::string>{
                  "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                  "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Users\\u\\AppData\\Local\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"}));
}

TEST(BrowserProcess, Names) {
    for (const char* yes : {"chrome.exe", "MSEDGE.EXE", "msedgewebview2.exe", "brave.exe", "chromium", "firefox.exe",
                            "MyEdgeThing"}) {
        EXPECT_TRUE(is_browser_process_name(yes)) << yes;
    }
    for (const char* no : {"notepad.exe", "code.exe", ""}) EXPECT_FALSE(is_browser_process_name(no)) << no;
}

// The desktop route acts in the browser window that shows the tab named; a
// window's title names only its tab in front, so another window is never
// taken in its place.
TEST(BrowserProcess, TheWindowOfANamedTabOrTheFrontmostBrowser) {
    const auto window = [](uint64_t hwnd, const std::string& title, const std::string& process) {
        WindowInfo w;
        w.hwnd = hwnd;
        w.title = title;
        w.process_name = process;
        return w;
    };
    const std::vector<WindowInfo> visible = {window(1, "Bank - Notes", "notes.exe"),
                                             window(2, "Inbox - Google Chrome", "chrome.exe"),
                                             window(3, "My bank - Microsoft Edge", "msedge.exe")};
    const struct {
        std::optional<std::string> tab;
        std::optional<uint64_t> hwnd;
    } cases[] = {
        {std::nullopt, 2}, {std::string("  "), 2}, {std::string("BANK"), 3}, {std::string("inbox"), 2},
        {std::string("Calendar"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab.value_or("(none)"));
        const std::optional<WindowInfo> picked = pick_browser_window(visible, c.tab);
        EXPECT_EQ(picked ? std::optional<uint64_t>(picked->hwnd) : std::nullopt, c.hwnd);
    }
}

TEST(BrowserVisibility, ModeWords) {
    const struct {
        const char* word;
        VisibilityMode mode;
    } cases[] = {{" ON ", VisibilityMode::on},       {"1", VisibilityMode::on},        {"Visible", VisibilityMode::on},
                 {"show", VisibilityMode::on},       {"true", VisibilityMode::on},     {"0", VisibilityMode::off},
                 {"HEADLESS", VisibilityMode::off},  {"hidden", VisibilityMode::off},  {"false", VisibilityMode::off},
                 {"hide", VisibilityMode::off},      {"off", VisibilityMode::off},     {"flip", VisibilityMode::toggle},
                 {"switch", VisibilityMode::toggle}, {"toggle", VisibilityMode::toggle}, {"Info", VisibilityMode::status},
                 {"get", VisibilityMode::status},    {"status", VisibilityMode::status}};
    for (const auto& c : cases) EXPECT_EQ(parse_visibility_mode(c.word), c.mode) << c.word;
    EXPECT_EQ(error_of([] { parse_visibility_mode("  Maybe "); }),
              "Unsupported web visibility mode 'maybe' (use on|off|toggle|status)");
}

TEST(BrowserVisibility, HeadlessObservation) {
    const Json headless_ua{{"User-Agent", "Mozilla/5.0 HeADlessChrome/120"}};
    const Json normal_ua{{"User-Agent", "Mozilla/5.0 Chrome/120"}};
    EXPECT_TRUE(observed_headless(headless_ua, true, false));
    EXPECT_TRUE(observed_headless(headless_ua, false, true));
    EXPECT_FALSE(observed_headless(normal_ua, true, false));
    EXPECT_TRUE(observed_headless(normal_ua, false, false));   // no window on the normal desktop
    EXPECT_FALSE(observed_headless(normal_ua, false, true));   // windows of an isolated desktop are not seen
    EXPECT_TRUE(observed_headless(Json{{"User-Agent", 5}}, false, false));
}

// A pointer command at a page element's point: only where the element's
// browser shows a window on this desktop is that point the element.
TEST(BrowserVisibility, PointerAtAPageRef) {
    const Json headless{{"User-Agent", "Mozilla/5.0 HeadlessChrome/120"}};
    const Json visible{{"User-Agent", "Mozilla/5.0 Chrome/120"}};
    const std::string use = ": act on it with the `web` commands, which reach the page itself (`tovak web click @w3`)";
    const struct {
        const char* what;
        std::optional<Json> version;
        std::optional<bool> window;
        std::optional<std::string> refusal;
    } cases[] = {
        {"headless", headless, true,
         "Page element @w3 belongs to a browser (DevTools port 9333) that is headless and has no window on this "
         "desktop, so its point on the screen holds something else" + use + ", or `tovak web show` to see the browser"},
        {"headless, windows unknown", headless, std::nullopt, "headless"},
        {"gone", std::nullopt, std::nullopt,
         "Page element @w3 belongs to a browser (DevTools port 9333) that no longer answers, so no point on this "
         "desktop shows it; run `tovak web tree` again once the browser runs" + use},
        {"visible elsewhere", visible, false,
         "Page element @w3 belongs to a browser (DevTools port 9333) that shows no window on this desktop (it runs "
         "on another one), so its point on the screen holds something else" + use},
        {"visible here", visible, true, std::nullopt},
        {"visible, windows unknown", visible, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The ref as the command was given it: blanks and a missing "@" make no difference.
        const std::optional<std::string> got = pointer_ref_refusal(" w3 ", 9333, c.version, c.window);
        if (c.refusal && *c.refusal == "headless") {
            ASSERT_TRUE(got) << c.what;
            EXPECT_NE(got->find("that is headless"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(got, c.refusal) << c.what;
        }
    }
}

TEST(BrowserVisibility, PreservedUrls) {
    EXPECT_EQ(preserved_urls({"https://a/", "", "devtools://x", "chrome-extension://y/", "https://b/"}, std::nullopt),
              (std::vector<std::string>{"https://a/", "https://b/"}));
    EXPECT_EQ(preserved_urls({"https://a/"}, std::string("https://u/")), std::vector<std::string>{"https://a/"});
    EXPECT_EQ(preserved_urls({"devtools://x"}, std::string("https://u/")), std::vector<std::string>{"https://u/"});
    EXPECT_TRUE(preserved_urls({}, std::nullopt).empty());
}

TEST(Screenshot, DefaultPathInTemporaryFolderNeverReused) {
    test::ScratchDir dir;
    EnvGuard env;
    env.set("TMPDIR", dir.path().string());
    const std::string first = default_screenshot_path();
    const std::string name = std::filesystem::path(first).filename().string();
    EXPECT_EQ(std::filesystem::path(first).parent_path(), dir.path());
    ASSERT_EQ(name.size(), std::string("tovak_web_20240101_120000.png").size()) << name;
    EXPECT_TRUE(name.starts_with("tovak_web_") && name.ends_with(".png") && name[18] == '_') << name;
    // Within the same second the next captures get names of their own.
    const std::string second = default_screenshot_path(), third = default_screenshot_path();
    EXPECT_NE(second, first);
    EXPECT_NE(third, second);
    EXPECT_TRUE(std::filesystem::exists(first));  // claimed
    EXPECT_EQ(screenshot_file_name("20240101_120000", 1), "tovak_web_20240101_120000.png");
    EXPECT_EQ(screenshot_file_name("20240101_120000", 2), "tovak_web_20240101_120000_2.png");
}

TEST(Base64, CanonicalDecoding) {
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("Zg=="), "f");
    EXPECT_EQ(base64_decode("Zm8="), "fo");
    EXPECT_EQ(base64_decode("Zm9v"), "foo");
    EXPECT_EQ(base64_decode("+/8="), std::string("\xfb\xff"));
    const struct {
        const char* text;
        const char* error;
    } bad[] = {{"Zm9", "Invalid input length"},
               {"Zm-v", "Invalid byte 45, offset 2."},
               {"Zh==", "Invalid last symbol 104, offset 1."},
               {"Z===", "Invalid padding"},
               {"Zg=a", "Invalid padding"},
               {"Zg", "Invalid input length"}};
    for (const auto& c : bad) EXPECT_EQ(error_of([&] { base64_decode(c.text); }), c.error) << c.text;
}

}  // namespace
}  // namespace tovak::web
