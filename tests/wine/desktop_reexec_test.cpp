// Running a command on another desktop: tovak.exe starts a copy of itself there
// and relays the copy's output, input and exit code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;

namespace {

std::string json_words(const std::vector<std::string>& words) { return nlohmann::json(words).dump(); }

}  // namespace

class WineReexec : public WineTest {
protected:
    ProcessResult on_work(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        return run_tovak(args, stdin_text, 60s, {{"TOVAK_DESKTOP", "work"}});
    }
};

TEST_F(WineReexec, RelaysOutputAndExitCodes) {
    auto ok = on_work({"--version"});
    EXPECT_EQ(ok.exit_code, 0) << describe(ok);
    EXPECT_EQ(ok.out, "tovak 2.2.9\n");

    // An argument error in the copy comes back as exit code 2 with its usage text.
    auto bad = on_work({"session", "no-such-subcommand"});
    EXPECT_EQ(bad.exit_code, 2) << describe(bad);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("Usage:"), std::string::npos) << bad.err;
}

TEST_F(WineReexec, RelaysTheJsonOfACommandThatRunsOnTheTargetDesktop) {
    auto r = on_work({"-j", "session", "path"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    nlohmann::json j = parse_output(r);
    ASSERT_TRUE(j.is_object()) << describe(r);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["path"], to_wine_path(session_file()));

    // A program the copy starts shares its desktop.
    const std::vector<std::string> probe = {"process", "run", "--wait", to_wine_path(fixture_exe("fixture_console.exe")),
                                            "--", "--print-desktop"};
    struct Case {
        std::vector<std::string> desktop_args;
        EnvOverrides env;
        std::string desktop;
    } cases[] = {
        {{}, {{"TOVAK_DESKTOP", "work"}}, "work"},
        {{"--desktop= work "}, {}, "work"},
        {{"--desktop", "work"}, {{"TOVAK_REEXEC_DESKTOP", "1"}}, "Default"},  // a copy never moves again
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.desktop_args;
        args.push_back("-j");
        args.insert(args.end(), probe.begin(), probe.end());
        auto run = run_tovak(args, {}, 60s, c.env);
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        nlohmann::json result = parse_output(run);
        ASSERT_TRUE(result.is_object()) << describe(run);
        EXPECT_EQ(result["stdout"], "desktop " + c.desktop) << describe(run);
    }
}

TEST_F(WineReexec, TheCopyReadsOurStandardInput) {
    auto r = on_work({}, "\"unbalanced\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Goodbye.\n") << r.out;
    EXPECT_NE(r.err.find("Error: unmatched quotes in command"), std::string::npos) << r.err;
}

// The desktop a command ran on, as the program it starts sees it: --desktop
// moves the command to that desktop, a bare --show to the default one (where
// Wine's tests already run, so it stays in this process), the last one given wins.
TEST_F(WineReexec, DesktopOptionAndBareShowTargetTheirDesktops) {
    const std::vector<std::string> probe = {"-j", "process", "run", "--wait",
                                            to_wine_path(fixture_exe("fixture_console.exe")), "--", "--print-desktop"};
    struct Case {
        std::vector<std::string> desktop_args;
        std::string desktop;
    } cases[] = {
        {{"--desktop", "work"}, "work"},
        {{"--show"}, "Default"},
        {{"--desktop", "work", "--show"}, "Default"},
        {{"--show", "--desktop", "work"}, "work"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.desktop_args;
        args.insert(args.end(), probe.begin(), probe.end());
        auto run = run_tovak(args);
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        nlohmann::json result = parse_output(run);
        ASSERT_TRUE(result.is_object()) << describe(run);
        EXPECT_EQ(result["stdout"], "desktop " + c.desktop) << json_words(c.desktop_args);
    }
}

// Detached and background starts: the command line that spawn_detached builds is
// split back by the started program into the same arguments.
class WineSpawn : public WineTest {
protected:
    ProcessResult probe(const std::vector<std::string>& args) {
        std::vector<std::string> all{"spawn-detached"};
        all.insert(all.end(), args.begin(), args.end());
        return run_wine(fixture_exe("backend_probe.exe"), all);
    }
};

TEST_F(WineSpawn, ArgumentsArriveExactlyAndAPathWithASpaceStartsThatFile) {
    // The program itself sits in a folder with a space in its name.
    std::filesystem::create_directories(dir() / "with space");
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / "with space" / "console.exe");
    const std::filesystem::path out = dir() / "args.bin";
    const std::vector<std::string> args = {"plain", "", "two words", "tab\there", "quote\"inside", "\"",
                                           "trailing\\", "space and trailing\\", "two\\\\",
                                           "back\\\"quote", "\\\\server\\share", "line\nbreak",
                                           "h\xC3\xA9llo \xE2\x9C\x93", "last"};
    std::vector<std::string> argv{to_wine_path(dir() / "with space" / "console.exe"), "--args-to", to_wine_path(out)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = probe(argv);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("{\"pid\":", 0), 0u) << r.out;

    // The probe does not wait for the started program.
    for (int i = 0; i < 300 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(100ms);
    const std::string bytes = read_file(out);
    std::vector<std::string> got;
    for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        got.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(got, args);
}

TEST_F(WineSpawn, AProgramThatCannotStartNamesItselfAndTheCause) {
    const std::string missing = to_wine_path(dir() / "no-such-program.exe");
    auto r = probe({missing, "x"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out.rfind("error: CreateProcessW failed for '" + missing + "': ", 0), 0u) << r.out;
    EXPECT_GT(r.out.size(), ("error: CreateProcessW failed for '" + missing + "': \n").size()) << r.out;
}

// A background start leaves the named variables out of the child's environment,
// whatever the case of the names, and hands it the rest.
TEST_F(WineSpawn, ABackgroundStartLeavesOutTheNamedVariables) {
    const std::filesystem::path env_file = dir() / "env.txt", done = dir() / "done.bin";
    auto r = run_wine(fixture_exe("backend_probe.exe"),
                      {"spawn-background", "tovak_probe_secret,TOVAK_PROBE_ABSENT",
                       to_wine_path(fixture_exe("fixture_console.exe")), "--stdout-to", to_wine_path(env_file),
                       "--print-env", "TOVAK_PROBE_SECRET", "--print-env", "TOVAK_PROBE_KEPT", "--args-to",
                       to_wine_path(done)},
                      {}, 60s, {{"TOVAK_PROBE_SECRET", "s3cret"}, {"TOVAK_PROBE_KEPT", "kept value"}});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("{\"pid\":", 0), 0u) << r.out;
    for (int i = 0; i < 300 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(env_file), "TOVAK_PROBE_SECRET unset\nTOVAK_PROBE_KEPT=kept value\n");
}
