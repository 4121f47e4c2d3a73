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

// Values of the right kind that would do nothing while the command reports
// success (a capture written unscaled, a chord that sends no key, a process
// name that every process matches, a region that no poll can use) are
// argument errors at once; their working neighbours pass the parser.
TEST_F(CliDesktopGrammar, ValuesThatWouldDoNothingAreArgumentErrors) {
    struct Case {
        Args args;
        std::string error;  // empty: the parser takes it
    };
    const std::string scale = "' for '--scale <SCALE>': the scale must be a number above 0";
    const std::string no_key = "': the chord names no key";
    const std::string region = "' for '--region <REGION>': ";
    const std::vector<Case> cases = {
        {{"screen", "capture", "--scale", "0"}, "invalid value '0" + scale},
        {{"screen", "capture", "--scale=-0.5"}, "invalid value '-0.5" + scale},
        {{"screen", "capture", "--scale", "NaN"}, "invalid value 'NaN" + scale},
        {{"screen", "capture", "--scale=-inf"}, "invalid value '-inf" + scale},
        {{"screen", "capture", "--scale", "0.5"}, ""},
        {{"keyboard", "press", " "}, "invalid value ' ' for '<COMBOS>..." + no_key},
        {{"key", "press", "ctrl+s", "+"}, "invalid value '+' for '<COMBOS>..." + no_key},
        {{"keyboard", "hotkey", " "}, "invalid value ' ' for '<COMBO>" + no_key},
        {{"keyboard", "hotkey", "ctrl+ +"}, ""},
        {{"keyboard", "press", "space"}, ""},
        {{"wait", "process", ""}, "invalid value '' for '<TARGET>': the process cannot be blank"},
        {{"wait", "process", " \t"}, "invalid value ' \t' for '<TARGET>': the process cannot be blank"},
        {{"wait", "ocr", "Save", "--region", "10,20,0,5", "--timeout-ms", "60000"},
         "invalid value '10,20,0,5" + region + "Region width and height must be > 0"},
        {{"wait", "ocr", "Save", "--region", "top", "--timeout-ms", "60000"},
         "invalid value 'top" + region + "Region must be 'x,y,width,height'"},
        {{"wait", "ocr", "Save", "--region", "10,20,30,40", "--timeout-ms", "0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto r = run_tovak(c.args);
        if (c.error.empty()) {
            EXPECT_NE(r.exit_code, 2) << describe(r);
            EXPECT_EQ(r.err.find("error: "), std::string::npos) << describe(r);
            continue;
        }
        EXPECT_EQ(r.exit_code, 2) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err, "error: " + c.error + "\n") << describe(r);
    }
}
