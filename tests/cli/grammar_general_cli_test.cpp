// The general command groups as a user meets them: help requests go to standard
// output with exit code 0, argument errors to standard error with exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isolated_env.h"

using namespace tovak::test;

class CliGrammarGeneral : public IsolatedEnv {};

TEST_F(CliGrammarGeneral, WordAloneShowsItsHelpOnStandardErrorWithExitCode2) {
    auto r = run_tovak({"screen"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Capture screen, window, or region screenshots & pixel colors"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: tovak screen [OPTIONS] <COMMAND>"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  capture  Capture screen, display, window, or region to PNG"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  pixel    Inspect RGBA color of a screen pixel"), std::string::npos) << r.err;
}

TEST_F(CliGrammarGeneral, SubcommandHelpGoesToStandardOutputWithItsDefaults) {
    auto r = run_tovak({"screen", "capture", "--help"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage: tovak screen capture [OPTIONS]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[default: 1]"), std::string::npos) << r.out;

    r = run_tovak({"watch", "start", "-h"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("[default: 350]"), std::string::npos) << r.out;
}

TEST_F(CliGrammarGeneral, ArgumentErrorsGoToStandardErrorWithExitCode2) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"screen", "pixel", "2147483648", "0"},
         "error: invalid value '2147483648' for '<X>': 2147483648 is not in -2147483648..=2147483647"},
        {{"screen", "pixel", "-5", "10"}, "error: unexpected argument '-5' found"},
        {{"knowledge", "set", "a", "--prefer-dark", "True"}, "[possible values: true, false]"},
        {{"log", "set-dir", ""}, "error: a value is required for '<PATH>' but none was supplied"},
        {{"repl", "extra"}, "error: unexpected argument 'extra' found"},
        {{"key", "press"}, "the following required arguments were not provided"},
    };
    for (const Case& c : cases) {
        auto r = run_tovak(c.args);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << describe(r);
    }
}

// An argument that is not UTF-8 (a Linux file name of other bytes) is an
// argument error before anything runs: no folder is made under either
// spelling, no task is queued and nothing is logged. UTF-8 beyond ASCII
// passes.
TEST_F(CliGrammarGeneral, ArgumentsThatAreNotUtf8AreRefusedBeforeAnythingRuns) {
    const std::string folder = (dir() / "roots" / "st").string();
    const std::vector<std::vector<std::string>> lines = {
        {"log", "set-dir", folder + "\xff"},
        {"-j", "log", "set-dir", folder + "\xff"},
        {"resume", "add", "--agent", "command", "--command", "echo \xff"},
        {"log", "set-dir", folder + "\xc3"},          // cut short
        {"log", "set-dir", folder + "\xc0\xaf"},      // overlong "/"
        {"log", "set-dir", folder + "\xed\xa0\x80"},  // a surrogate
        {"log", "list", "--grep", "\xff", "-n", "1"},
    };
    for (const auto& line : lines) {
        auto r = run_tovak(line);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err.rfind("error: invalid UTF-8 was detected in one or more arguments\n", 0), 0u) << describe(r);
    }
    EXPECT_FALSE(std::filesystem::exists(dir() / "roots"));
    EXPECT_FALSE(std::filesystem::exists(storage_dir() / "continuation"));
    EXPECT_FALSE(std::filesystem::exists(storage_dir() / "logs"));

    auto r = run_tovak({"-j", "log", "set-dir", folder + "\xc3\xa4"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "\xc3\xa4"));
}
