// The REPL of tovak.exe at a console: Wine turns a terminal into one, so keys
// typed on a pseudo-terminal reach the console line editor as key events.
#include <gtest/gtest.h>

#include "paths.h"
#include "pty.h"
#include "repl_console.h"
#include "wine.h"

using namespace tovak::test;

class WineRepl : public WineTest {};

// Up recalls earlier lines under the history rule (a line repeated in a row and
// a blank line are not stored); each typed word runs as a command the parser
// refuses, so the error names the line that ran.
TEST_F(WineRepl, ConsoleUpRecallsLinesUnderTheHistoryRule) {
    PtyProcess term({"wine", tovak_windows_exe().string()}, merge_env(wine_environment(), wine_env()),
                    dir().string());
    ReplConsole repl(term, std::chrono::seconds(60));
    ASSERT_TRUE(repl.ready()) << term.output();
    const std::string up = ReplConsole::kUp, left = ReplConsole::kLeft;
    repl.enter("zz1", "zz1");
    repl.enter("zz2", "zz2");
    repl.enter("zz2", "zz2");
    repl.enter_nothing("   ");
    repl.enter(up + up, "zz1");
    repl.enter(up + left + left + "X", "zXz1");
    repl.end();
}
