// The console fixture under Wine, and with it the harness: output relay of both
// streams, argument quoting, stdin, exit codes and the isolated environment.
#include <gtest/gtest.h>

#include "text.h"
#include "wine.h"

using namespace tovak::test;

class WineConsole : public WineTest {
protected:
    std::filesystem::path exe() const { return fixture_exe("fixture_console.exe"); }
};

TEST_F(WineConsole, RelaysLargeOutputOnBothStreamsByteForByte) {
    auto r = run_wine(exe(), {"--bytes", "1000000", "--stderr-bytes", "300000"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_TRUE(r.out == fixture_pattern(1000000)) << "stdout differs from the pattern";
    EXPECT_TRUE(r.err == fixture_pattern(300000)) << "stderr differs from the pattern";
}

TEST_F(WineConsole, ArgumentsArriveExactly) {
    std::vector<std::string> args = {"plain", "two words", "quote\"inside", "trailing\\",
                                     "back\\\\slashes\\\"q", "", "héllo ✓ 한국어", "--json",
                                     "a=b;c&d|e"};
    std::vector<std::string> argv = {"--echo-args"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_wine(exe(), argv);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(split_lines(r.out), args);
}

TEST_F(WineConsole, ExitCodesPassThrough) {
    for (int code : {0, 1, 2, 42, 255}) {
        auto r = run_wine(exe(), {"--exit", std::to_string(code)});
        EXPECT_EQ(r.exit_code, code) << describe(r);
    }
}

TEST_F(WineConsole, StdinReachesTheProgram) {
    std::string input = "line one\nline two ✓\n" + fixture_pattern(200000);
    auto r = run_wine(exe(), {"--cat"}, input);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(r.out == input) << "stdin was not copied back unchanged (" << r.out.size()
                                << " of " << input.size() << " bytes)";
}

TEST_F(WineConsole, SeesTheIsolatedFolders) {
    auto r = run_wine(exe(), {"--print-env", "HOME", "--print-env", "QUILLON_STORAGE_DIR",
                              "--print-env", "QUILLON_SESSION", "--print-env", "TOVAK_DESKTOP"},
                      {}, 60s, {{"TOVAK_DESKTOP", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(split_lines(r.out), (std::vector<std::string>{
                                      "HOME=" + to_wine_path(home()),
                                      "QUILLON_STORAGE_DIR=" + to_wine_path(storage_dir()),
                                      "QUILLON_SESSION=" + to_wine_path(session_file()),
                                      "TOVAK_DESKTOP unset"}));
}

TEST_F(WineConsole, TimeoutEndsAHungProgram) {
    auto start = std::chrono::steady_clock::now();
    auto r = run_wine(exe(), {"--sleep-ms", "60000"}, {}, 2s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(WineConsole, UnknownArgumentFails) {
    auto r = run_wine(exe(), {"--no-such-flag"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "fixture_console: unknown argument: --no-such-flag\n");
}
