// The test harness itself: if run_program lost output, hung on a full pipe or
// leaked the developer's environment, every test built on it would lie.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "isolated_env.h"
#include "process.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;

namespace {

ProcessResult sh(const std::string& script, const EnvOverrides& env = {},
                 const std::string& stdin_text = {}, std::chrono::milliseconds timeout = 30s,
                 const std::string& cwd = {}) {
    return run_program({"/bin/sh", "-c", script}, env, stdin_text, timeout, cwd);
}

}  // namespace

TEST(RunProgram, CapturesBothStreamsAndExitCode) {
    auto r = sh("printf 'out\\n'; printf 'err\\n' >&2; exit 7");
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.timed_out);
}

TEST(RunProgram, DrainsLargeOutputOnBothStreamsAtOnce) {
    // Far beyond a pipe buffer (64 KiB) on both streams: reading one stream to its end
    // before the other would deadlock.
    auto r = sh("head -c 3000000 /dev/zero | tr '\\0' a & head -c 2000000 /dev/zero | tr '\\0' b >&2; wait");
    ASSERT_FALSE(r.timed_out) << describe(r);
    EXPECT_EQ(r.out, std::string(3000000, 'a'));
    EXPECT_EQ(r.err, std::string(2000000, 'b'));
}

TEST(RunProgram, FeedsStdinLargerThanAPipe) {
    std::string input = fixture_pattern(1 << 20);
    auto r = sh("cat", {}, input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, input);
}

TEST(RunProgram, StdinIsAtEndWhenNotGiven) {
    // A child reading stdin must not wait on the test's own terminal.
    auto r = sh("cat; echo done", {}, {}, 10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "done\n");
}

TEST(RunProgram, ChildThatIgnoresStdinDoesNotKillTheTest) {
    auto r = sh("exit 0", {}, std::string(1 << 20, 'x'));
    EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProgram, TimeoutKillsTheWholeProcessGroup) {
    TempDir tmp;
    auto marker = tmp.path() / "survived";
    auto start = std::chrono::steady_clock::now();
    auto r = sh("(sleep 2; touch '" + marker.string() + "') & sleep 30", {}, {}, 500ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_LT(took, 5s);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a grandchild outlived the timeout";
}

TEST(RunProgram, ReportsDeathBySignal) {
    auto r = sh("kill -TERM $$");
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
}

TEST(RunProgram, DetachedGrandchildHoldingThePipeDoesNotHang) {
    auto start = std::chrono::steady_clock::now();
    auto r = sh("echo before; setsid sleep 20 & exit 3", {}, {}, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "before\n");
}

TEST(RunProgram, EnvironmentOverridesSetAndRemove) {
    ::setenv("TOVAK_HARNESS_PROBE", "inherited", 1);
    auto r = sh("echo \"${TOVAK_HARNESS_PROBE-unset}|${EXTRA-unset}\"", {});
    EXPECT_EQ(r.out, "inherited|unset\n");
    r = sh("echo \"${TOVAK_HARNESS_PROBE-unset}|${EXTRA-unset}\"",
           {{"TOVAK_HARNESS_PROBE", std::nullopt}, {"EXTRA", "x y"}});
    EXPECT_EQ(r.out, "unset|x y\n");
    ::unsetenv("TOVAK_HARNESS_PROBE");
}

TEST(RunProgram, RunsInTheGivenFolder) {
    TempDir tmp;
    auto r = sh("pwd -P", {}, {}, 10s, tmp.path().string());
    EXPECT_EQ(r.out, std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST(RunProgram, MissingProgramThrows) {
    EXPECT_THROW(run_program({"/nonexistent/tovak-no-such-program"}), std::runtime_error);
}

TEST(Subprocess, OutputIsReadableWhileRunning) {
    Subprocess p({"/bin/sh", "-c", "echo first; sleep 30"});
    for (int i = 0; i < 200 && p.out_so_far().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p.out_so_far(), "first\n");
    EXPECT_TRUE(p.running());
    p.kill(SIGTERM);
    auto r = p.wait(5s);
    EXPECT_EQ(r.term_signal, SIGTERM);
}

TEST(Text, NormalizeCrlfTouchesOnlyPairs) {
    EXPECT_EQ(normalize_crlf("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(normalize_crlf("a\rb\r"), "a\rb\r");
    EXPECT_EQ(normalize_crlf("\r\r\n"), "\r\n");
    EXPECT_EQ(normalize_crlf(""), "");
}

TEST(Text, SplitLines) {
    EXPECT_EQ(split_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Text, FixturePatternMatchesTheConsoleFixture) {
    std::string p = fixture_pattern(130);
    EXPECT_EQ(p.substr(0, 12), "0123456789ab");
    EXPECT_EQ(p[35], 'z');
    EXPECT_EQ(p[36], '0');
    EXPECT_EQ(p[63], '\n');
    EXPECT_EQ(p[127], '\n');
    EXPECT_EQ(p[64], "0123456789abcdefghijklmnopqrstuvwxyz"[64 % 36]);
}

TEST(Wine, PathsMapToDriveZ) {
    EXPECT_EQ(to_wine_path("/tmp/a b/c.txt"), "Z:\\tmp\\a b\\c.txt");
    EXPECT_EQ(to_wine_path("/tmp/x/../y/"), "Z:\\tmp\\y\\");
}

class IsolatedEnvTest : public IsolatedEnv {};

TEST_F(IsolatedEnvTest, ChildSeesOnlyTheTestFolder) {
    ::setenv("TOVAK_DESKTOP", "leaked", 1);
    ::setenv("QUILLON_POINTER", "leaked", 1);
    auto r = run_program({"/bin/sh", "-c",
                          "echo \"$HOME|$USERPROFILE|$QUILLON_STORAGE_DIR|$QUILLON_SESSION|"
                          "${TOVAK_DESKTOP-unset}|${QUILLON_POINTER-unset}\""},
                         env());
    ::unsetenv("TOVAK_DESKTOP");
    ::unsetenv("QUILLON_POINTER");
    std::string d = dir().string();
    EXPECT_EQ(r.out, d + "/home|" + d + "/home|" + d + "/storage|" + d + "/session.json|unset|unset\n");
    EXPECT_TRUE(std::filesystem::is_directory(home()));
    EXPECT_TRUE(std::filesystem::is_directory(storage_dir()));
    EXPECT_EQ(dir().string().rfind(std::filesystem::temp_directory_path().string(), 0), 0u);
}

TEST(TempDirTest, RemovedAtTheEnd) {
    std::filesystem::path p;
    {
        TempDir t;
        p = t.path();
        write_file(p / "f", "x");
        EXPECT_EQ(read_file(p / "f"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(p));
}
