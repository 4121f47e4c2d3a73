// The desktop and system command words as a user types them: help on standard
// output with exit code 0, argument errors on standard error with exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isolated_env.h"
#include "text.h"

using namespace tovak::test;

namespace {

using Args = std::vector<std::string>;

}  // namespace

class CliDesktopGrammar : public IsolatedEnv {};

TEST_F(CliDesktopGrammar, HelpGoesToStandardOutputWithExitCodeZero) {
    auto window = run_tovak({"window", "--help"});
    ASSERT_EQ(window.exit_code, 0) << describe(window);
    EXPECT_EQ(window.err, "");
    EXPECT_NE(window.out.find("dismiss"), std::string::npos);
    EXPECT_EQ(window.out.find("\n  win "), std::string::npos);

    auto by_option = run_tovak({"window", "focus", "--help"});
    auto by_subcommand = run_tovak({"window", "help", "focus"});
    auto by_alias = run_tovak({"win", "focus", "-h"});
    EXPECT_EQ(by_option.exit_code, 0) << describe(by_option);
    EXPECT_EQ(by_subcommand.exit_code, 0) << describe(by_subcommand);
    EXPECT_NE(by_option.out.find("--pid <PID>"), std::string::npos);
    EXPECT_EQ(by_subcommand.out, by_option.out);
    EXPECT_EQ(by_alias.out, by_option.out);

    // A help option among a program's arguments is still the help of `process run`.
    auto run_help = run_tovak({"process", "run", "python", "-h"});
    EXPECT_EQ(run_help.exit_code, 0) << describe(run_help);
    EXPECT_NE(run_help.out.find("--detect-window-ms"), std::string::npos);
}

TEST_F(CliDesktopGrammar, ArgumentErrorsExitWithTwo) {
    const std::vector<Args> lines = {
        {"window"},
        {"window", "move", "--x", "-1920"},
        {"window", "list", "--hwnd", "1"},
        {"mouse", "scroll", "-3"},
        {"ui", "find", "--control-type", "Button"},
        {"ocr", "find", "Save", "--index", "18446744073709551616"},
        {"process", "run", "python", "-c", "x"},
        {"sys", "env-set", "NAME"},
        {"app", "install", "pkg", "--silent=false"},
        {"wait", "ui", "--hwnd", "0x10"},
        {"view", "serve", "--fps", "256"},
        {"proc", "Run", "x"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(joined(line));
        auto r = run_tovak(line);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    auto r = run_tovak({"mouse", "scroll", "-3"});
    EXPECT_NE(r.err.find("error: unexpected argument '-3' found"), std::string::npos) << r.err;
}
