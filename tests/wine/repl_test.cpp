// The REPL of tovak.exe at a console: Wine turns a terminal into one, so keys
// typed on a pseudo-terminal reach the console line editor as key events.
#include <gtest/gtest.h>

#include "paths.h"
#include "pty.h"
#include "wine.h"

using namespace tovak::test;

class WineRepl : public WineTest {};

// Up recalls earlier lines under the history rule (a line repeated in a row and
// a blank line are not stored); each typed word runs as a command the parser
// refuses, so the error names the line that ran.
TEST_F(WineRepl, ConsoleUpRecallsLinesUnderTheHistoryRule) {
    PtyProcess term({"wine", tovak_windows_exe().string()}, merge_env(wine_environment(), wine_env()),
                    dir().string());
    const std::string up = "\x1b[A", left = "\x1b[D", prompt = "\ntovak> ";
    size_t at = term.wait_for(prompt, 0, std::chrono::seconds(60));
    ASSERT_NE(at, std::string::npos) << term.output();
    auto enter = [&](const std::string& keys, const std::string& ran) {
        term.type(keys + "\r");
        at = term.wait_for("subcommand '" + ran + "'", at);
        ASSERT_NE(at, std::string::npos) << "expected '" << ran << "' to run:\n" << term.output();
        at = term.wait_for(prompt, at);
        ASSERT_NE(at, std::string::npos) << term.output();
    };
    enter("zz1", "zz1");
    enter("zz2", "zz2");
    enter("zz2", "zz2");
    term.type("   \r");
    at = term.wait_for(prompt, at);
    enter(up + up, "zz1");
    enter(up + left + left + "X", "zXz1");

    term.type("\x04");  // Ctrl+D on an empty line: end of input
    EXPECT_NE(term.wait_for("Goodbye.", at), std::string::npos) << term.output();
    EXPECT_EQ(term.wait(), 0);
}
