// The REPL of tovak.exe at a console: Wine turns a terminal into one, so keys
// typed on a pseudo-terminal reach the console line editor as key events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "paths.h"
#include "pty.h"
#include "repl_console.h"
#include "text.h"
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

// Text for a console is written as characters, so it shows right whatever the
// console's code page (Wine's is 437 here); a file or a pipe gets UTF-8 bytes.
TEST_F(WineRepl, AConsoleShowsTheTextAFileOrPipeGetsUtf8) {
    const EnvOverrides env = merge_env(wine_environment(), wine_env());
    const std::string exe = tovak_windows_exe().string();
    const std::string name = "Z\xC3\xBCrich \xE2\x80\x94 \xE2\x9C\x93";  // Zürich — ✓
    const std::string error = "No running process matching '" + name + "'";

    // The REPL's banner and help on the console.
    {
        PtyProcess term({"wine", exe}, env, dir().string());
        ReplConsole repl(term, std::chrono::seconds(60));
        ASSERT_TRUE(repl.ready()) << term.output();
        EXPECT_NE(term.output().find("quillon v2.2.9 (C++ native) \xE2\x80\x94 type 'help' or 'quit'"), std::string::npos)
            << term.output();
        repl.enter_nothing("help");
        EXPECT_NE(term.output().find("tovak (quillon v2.2.9) \xE2\x80\x94 Commands:"), std::string::npos)
            << term.output();
        repl.end();
    }
    // An error on the console, from this process and relayed from a copy on
    // another desktop (which hands its output over in pieces through a pipe).
    for (const std::vector<std::string>& desktop : {std::vector<std::string>{}, {"--desktop", "work"}}) {
        std::vector<std::string> argv{"wine", exe};
        argv.insert(argv.end(), desktop.begin(), desktop.end());
        for (const char* word : {"process", "kill"}) argv.push_back(word);
        argv.push_back(name);
        PtyProcess term(argv, env, dir().string());
        EXPECT_NE(term.wait_for("Error: " + error, 0, 60s), std::string::npos) << desktop.size() << "\n"
                                                                               << term.output();
        EXPECT_EQ(term.wait(60s), 1) << term.output();
    }
    // Standard output in a file while the console stays the terminal, and in a pipe.
    const std::filesystem::path file = dir() / "out.json";
    PtyProcess term({"sh", "-c", "exec wine \"$0\" -j process kill \"$1\" > \"$2\"", exe, name, file.string()}, env,
                    dir().string());
    EXPECT_EQ(term.wait(60s), 1) << term.output();
    const std::string bytes = read_file(file);
    EXPECT_NE(bytes.find(error), std::string::npos) << bytes;
    EXPECT_EQ(nlohmann::json::parse(bytes)["error"], error);
    const ProcessResult piped = run_tovak({"-j", "process", "kill", name});
    EXPECT_EQ(piped.exit_code, 1) << describe(piped);
    EXPECT_EQ(nlohmann::json::parse(piped.out)["error"], error);
}
