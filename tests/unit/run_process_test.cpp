#include <gtest/gtest.h>

#include "backend/process.h"
#include "support/error.h"
#include "windows_argv.h"

#include <cmath>
#include <set>

using namespace tovak::win32;

TEST(RunProcess, SecondsText) {
    EXPECT_EQ(seconds_text(60), "60");
    EXPECT_EQ(seconds_text(1.5), "1.5");
    EXPECT_EQ(seconds_text(0.1), "0.1");
    EXPECT_EQ(seconds_text(120), "120");
    EXPECT_EQ(seconds_text(2.25), "2.25");
}

TEST(RunProcess, ShowWords) {
    EXPECT_EQ(show_command("MIN"), 2);
    EXPECT_EQ(show_command("minimized"), 2);
    EXPECT_EQ(show_command("max"), 3);
    EXPECT_EQ(show_command("Maximized"), 3);
    EXPECT_EQ(show_command("hide"), 0);
    EXPECT_EQ(show_command("hidden"), 0);
    EXPECT_EQ(show_command("normal"), 5);
    EXPECT_EQ(show_command("bogus"), 5);
}

TEST(RunProcess, ElevatedParametersArriveAsTheArgumentsGiven) {
    // Each list must come back whole from the program's own splitting: no
    // argument may be split, merged, dropped or turned into an extra switch.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a", "b c"},
        {"name x\" /S \"y"},
        {"C:\\My Files\\", "/D=x"},
        {"", "after empty"},
        {"say \"hi\" now", "tab\there", "back\\\"quote"},
    };
    for (const auto& args : cases) {
        const std::string params = elevated_parameters("setup.exe", args, std::nullopt);
        std::vector<std::string> expected{"setup.exe"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(tovak::test::split_windows_command_line("setup.exe " + params), expected) << params;
    }
    EXPECT_EQ(elevated_parameters("setup.exe", {}, std::nullopt), "");
    // Raw text is passed exactly as written.
    EXPECT_EQ(elevated_parameters("setup.exe", {"ignored"}, std::string("/S /D=x")), "/S /D=x");
}

TEST(RunProcess, ElevatedBatchFilesRefuseArgumentsTheInterpreterActsOn) {
    EXPECT_EQ(elevated_parameters("C:\\x\\go.CMD", {"two words", "k=v"}, std::nullopt), "\"two words\" \"k=v\"");
    for (const char* bad : {"a & calc", "%PATH%", "x|y", "!x!"})
        EXPECT_THROW(elevated_parameters("go.bat", {bad}, std::nullopt), tovak::Error) << bad;
    EXPECT_THROW(elevated_parameters("go.bat", {}, std::string("x & calc")), tovak::Error);
}

TEST(RunProcess, TimeoutLimits) {
    EXPECT_EQ(timeout_ms(1.5), 1500u);
    EXPECT_EQ(timeout_ms(0.0001), 1u);  // a fraction still counts
    EXPECT_FALSE(timeout_ms(0));
    EXPECT_FALSE(timeout_ms(-3));
    EXPECT_FALSE(timeout_ms(std::nan("")));
    EXPECT_FALSE(timeout_ms(1e300));  // too large to count: no limit
}

TEST(RunProcess, DecodedOutputIsTrimmed) {
    EXPECT_EQ(decode_output("  hello\r\n\n"), "hello");
    EXPECT_EQ(decode_output(""), "");
}

TEST(RunProcess, DecodedOutputReplacesInvalidBytes) {
    EXPECT_EQ(decode_output("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(decode_output(" \xE2\x82\xAC "), "\xE2\x82\xAC");
}

TEST(RunProcess, OutputThatIsNotUtf8IsReadInTheConsoleCodePage) {
    // A stand-in for code page 437: 0x81 is u-umlaut, every other byte itself.
    int calls = 0;
    auto cp437 = [&](const std::string& bytes) {
        ++calls;
        std::string out;
        for (char c : bytes) out += c == '\x81' ? std::string("\xC3\xBC") : std::string(1, c);
        return out;
    };
    EXPECT_EQ(child_text_with("\xE6\x97\xA5 \xC3\xBC", cp437), "\xE6\x97\xA5 \xC3\xBC");  // UTF-8 stays
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(child_text_with("??? \x81\r\n", cp437), "??? \xC3\xBC\r\n");
    EXPECT_EQ(calls, 1);
    // Whatever the decoder gives back is made valid UTF-8.
    EXPECT_EQ(child_text_with("\xFF", [](const std::string& b) { return b; }), "\xEF\xBF\xBD");
}

TEST(RunProcess, FirstNewWindow) {
    auto win = [](uint64_t hwnd, uint32_t pid) {
        tovak::WindowInfo w;
        w.hwnd = hwnd;
        w.pid = pid;
        return w;
    };
    // Topmost first: 0x30 of another process, 0x20 old window of ours, 0x10 new window of ours.
    const std::vector<tovak::WindowInfo> listed = {win(0x30, 9), win(0x20, 7), win(0x10, 7)};
    struct Case {
        const char* what;
        std::set<uint64_t> baseline;
        uint32_t pid;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"nothing open before: the first window, whoever owns it", {}, 7, 0x30},
        {"a new window of the started process", {0x20, 0x30}, 7, 0x10},
        {"new windows of other processes do not count", {0x20}, 7, 0x10},
        {"the window opened by a second process", {0x20, 0x10}, 7, std::nullopt},
        {"no new window", {0x10, 0x20, 0x30}, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = first_new_window(listed, c.baseline, c.pid);
        EXPECT_EQ(found ? std::optional<uint64_t>(found->hwnd) : std::nullopt, c.expected) << c.what;
    }
    EXPECT_FALSE(first_new_window({}, {}, 7));
}
