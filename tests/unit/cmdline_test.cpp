#include "support/cmdline.h"

#include <gtest/gtest.h>

#include "windows_argv.h"

using namespace tovak;

namespace {

// Arguments that every quoting rule must carry through unchanged.
const std::vector<std::string> kAwkward = {
    "plain",
    "",
    "with space",
    "tab\there",
    "quote\"inside",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing space\\",
    "two\\\\",
    "two space\\\\",
    "back\\\"quote",
    "back\\\\\"quote two",
    "C:\\Program Files\\x\\",
    "a\\b\\c",
    "\\\\server\\share",
    "ends with quote\"",
    "  leading and trailing  ",
    "line\nfeed",
    "percent % and & amp",
    "unicode \xC3\xA9\xE2\x82\xAC",
};

std::string join(std::string (*quote)(const std::string&), const std::vector<std::string>& args) {
    std::string line = "prog.exe";
    for (const auto& a : args) line += " " + quote(a);
    return line;
}

}  // namespace

TEST(Cmdline, QuoteWindowsArgExamples) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"ends\\", "ends\\"},                      // no forcing character: unchanged
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a b\\", "\"a b\\\\\""},                  // trailing backslash doubled before the closing quote
        {"a\\\"b", "\"a\\\\\\\"b\""},              // one backslash + quote -> three + quote
        {"a\\b c", "\"a\\b c\""},                  // inner backslashes stay
        {"q\"", "\"q\\\"\""},
        {"line\nbreak", "line\nbreak"},            // line breaks do not force quoting here
    };
    for (const auto& c : cases) EXPECT_EQ(cmdline::quote_windows_arg(c.in), c.out) << c.in;
}

TEST(Cmdline, ReexecQuotingAlsoQuotesLineBreaks) {
    EXPECT_EQ(cmdline::quote_arg_for_reexec("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(cmdline::quote_arg_for_reexec("cr\rhere"), "\"cr\rhere\"");
    EXPECT_EQ(cmdline::quote_arg_for_reexec("dir\\"), "dir\\");
    EXPECT_EQ(cmdline::quote_arg_for_reexec(""), "\"\"");
}

TEST(Cmdline, EveryRuleRoundTripsThroughTheWindowsSplitter) {
    std::vector<std::string> expected{"prog.exe"};
    expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
    EXPECT_EQ(test::split_windows_command_line(join(cmdline::quote_windows_arg, kAwkward)), expected);
    EXPECT_EQ(test::split_windows_command_line(join(cmdline::quote_arg_for_reexec, kAwkward)), expected);
}

