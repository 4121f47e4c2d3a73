#include "support/cmdline.h"

#include <gtest/gtest.h>

#include "support/error.h"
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

// Every quote PowerShell ends a single-quoted string at is doubled; nothing
// else is touched (no expansion happens inside single quotes).
TEST(Cmdline, PowershellQuotedDoublesEveryKindOfSingleQuote) {
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"", "''"},
        {"C:\\a b\\x.exe", "'C:\\a b\\x.exe'"},
        {"O'Neil", "'O''Neil'"},
        {"$env:x \"`(1)", "'$env:x \"`(1)'"},
        // U+2018, U+2019, U+201A, U+201B: each ends the string unless doubled.
        {"x\xE2\x80\x99);calc;(\xE2\x80\x98", "'x\xE2\x80\x99\xE2\x80\x99);calc;(\xE2\x80\x98\xE2\x80\x98'"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
        // Neighbours of the quotes are plain text: U+2017, U+201C, and a cut sequence.
        {"\xE2\x80\x97\xE2\x80\x9C\xE2\x80", "'\xE2\x80\x97\xE2\x80\x9C\xE2\x80'"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmdline::powershell_quoted(c.text), c.quoted) << c.text;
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
    std::string runtime = cmdline::runtime_command_line("C:\\Program Files\\prog.exe", kAwkward, std::nullopt);
    expected[0] = "C:\\Program Files\\prog.exe";
    EXPECT_EQ(test::split_windows_command_line(runtime), expected);
}

TEST(Cmdline, RuntimeCommandLineQuotesProgramAndOnlySpacedArguments) {
    EXPECT_EQ(cmdline::runtime_command_line("prog", {"a", "b c", "", "x\"y", "t\\"}, std::nullopt),
              "\"prog\" a \"b c\" \"\" x\\\"y t\\");
    EXPECT_EQ(cmdline::runtime_command_line("prog", {}, std::nullopt), "\"prog\"");
    // Raw text replaces the arguments, exactly as written.
    EXPECT_EQ(cmdline::runtime_command_line("prog", {"ignored"}, std::string("/x \"a b\"")), "\"prog\" /x \"a b\"");
    EXPECT_THROW(cmdline::runtime_command_line("bad\"name", {}, std::nullopt), Error);
}

TEST(Cmdline, BatchFiles) {
    EXPECT_TRUE(cmdline::is_batch_file("C:\\x\\run.CMD"));
    EXPECT_TRUE(cmdline::is_batch_file("go.bat"));
    EXPECT_FALSE(cmdline::is_batch_file("go.exe"));
    EXPECT_FALSE(cmdline::is_batch_file("bat"));
    // Windows drops trailing dots and spaces from a name: these start go.cmd too.
    for (const char* name : {"C:\\x\\go.cmd.", "go.cmd ", "go.Bat. . ", "go.cmd..."})
        EXPECT_TRUE(cmdline::is_batch_file(name)) << name;
    for (const char* name : {"go.exe.", ". .", "...", "cmd."}) EXPECT_FALSE(cmdline::is_batch_file(name)) << name;

    EXPECT_EQ(cmdline::batch_command_tail("C:\\a b\\go.cmd", {"x", "two words", "", "k=v"}, std::nullopt),
              "\"\"C:\\a b\\go.cmd\" x \"two words\" \"\" \"k=v\"\"");
    // Anything that could end the command or expand a variable is refused.
    for (const char* bad : {"a&b", "50%", "%PATH%", "!x!", "a|b", "a>b", "a<b", "a^b", "(x)", "q\"", "a\nb", "`x`"})
        EXPECT_FALSE(cmdline::batch_command_tail("go.cmd", {bad}, std::nullopt)) << bad;
    EXPECT_FALSE(cmdline::batch_command_tail("100%.cmd", {}, std::nullopt));
    // Brackets of a folder stay inside the script's quotes.
    EXPECT_EQ(cmdline::batch_command_tail("C:\\Program Files (x86)\\go.cmd", {"x"}, std::nullopt),
              "\"\"C:\\Program Files (x86)\\go.cmd\" x\"");
    EXPECT_EQ(cmdline::batch_command_tail_escaped("C:\\T (1)\\go.cmd", {"a&b"}), "\"\"C:\\T (1)\\go.cmd\" \"a&b\"\"");
    EXPECT_FALSE(cmdline::batch_command_tail("go.cmd", {}, std::string("x & calc")));
    EXPECT_EQ(cmdline::batch_command_tail("go.cmd", {}, std::string("\"a b\" c")), "\"\"go.cmd\" \"a b\" c\"");
}

TEST(Cmdline, BatchArgumentsEscaped) {
    // Every special of cmd.exe ends up inside quotes; quotes are doubled,
    // backslashes count only before a quote.
    const std::pair<const char*, const char*> cases[] = {
        {"plain-word_1.txt", "plain-word_1.txt"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"k=v", "\"k=v\""},
        {"[H | time=1]  |  | a & b", "\"[H | time=1]  |  | a & b\""},
        {"<x> (y) ^z !w! `v`", "\"<x> (y) ^z !w! `v`\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\\\"b", "\"a\\\\\"\"b\""},
        {"dir\\", "\"dir\\\\\""},
        {"tab\there ü", "\"tab\there ü\""},
    };
    for (const auto& [arg, written] : cases)
        EXPECT_EQ(cmdline::batch_command_tail_escaped("go.cmd", {arg}), std::string("\"\"go.cmd\" ") + written + "\"")
            << arg;
    // A line break would end the command, and a % expands whatever quotes it
    // (twice under Wine, where a %* in it repeats the whole line); the script
    // path is checked as before.
    for (const char* bad : {"a\nb", "a\rb", "a\x01", "50%", "%PATH%", "\"&calc&\"%*", "%%"}) {
        EXPECT_FALSE(cmdline::batch_command_tail_escaped("go.cmd", {"ok", bad})) << bad;
    }
    EXPECT_EQ(cmdline::batch_expansion_in({"ok", "\"&calc&\"%*"}), '%');
    EXPECT_EQ(cmdline::batch_expansion_in({"a&b", "\"q\"", "!x!"}), std::nullopt);
    EXPECT_FALSE(cmdline::batch_command_tail_escaped("100%.cmd", {}));
}
