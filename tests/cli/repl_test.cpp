// The interactive REPL of the linux build, driven through standard input.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "session_file.h"
#include "isolated_env.h"
#include "paths.h"
#include "pty.h"
#include "repl_console.h"
#include "text.h"

using namespace tovak::test;

namespace {

const char kBanner[] = "quillon v2.2.9 (C++ native) \xE2\x80\x94 type 'help' or 'quit'\n";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

class CliRepl : public IsolatedEnv {};

TEST_F(CliRepl, EndOfInputOnTheFirstPromptSaysGoodbye) {
    auto r = run_tovak({}, "");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, std::string(kBanner) + "tovak> Goodbye.\n");
    EXPECT_EQ(r.err, "");
}

// Piped input with no line end (`cat /dev/zero | tovak`) ends the REPL once a
// line passes 64 MB, instead of growing without end; lines before it run.
TEST_F(CliRepl, ALineLongerThanTheBoundEndsTheRepl) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_tovak({}, "session path\n" + std::string((64u << 20) + 4096, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(r.err, "REPL error: an input line is longer than 64 MB\n") << describe(r);
    EXPECT_NE(r.out.find("session.json"), std::string::npos) << r.out;
}

TEST_F(CliRepl, RunsLinesReportsUnmatchedQuotesAndQuits) {
    std::string session = (dir() / "s.json").string();
    auto r = run_tovak({"--session", session}, "help\nsession path\n\"bad\nquit\nwindow list\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("tovak (quillon v2.2.9) \xE2\x80\x94 Commands:\n"), std::string::npos);
    EXPECT_NE(r.out.find("  quit / exit                                  Exit interactive REPL\n"), std::string::npos);
    EXPECT_NE(r.err.find("Error: unmatched quotes in command\n"), std::string::npos) << r.err;
    // Nothing after quit runs.
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Goodbye.\n");
    EXPECT_EQ(count_of(r.out, "tovak> "), 4) << r.out;
}

TEST_F(CliRepl, QuitWordsIgnoreCaseAndBlankLinesDoNothing) {
    for (const char* word : {"QUIT", "Exit", "q", "  quit  "}) {
        auto r = run_tovak({}, std::string("\n   \n") + word + "\nhelp\n");
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, std::string(kBanner) + "tovak> tovak> tovak> Goodbye.\n") << word;
    }
}

TEST_F(CliRepl, ErrorsAndHelpGoToStandardErrorAndTheLoopGoesOn) {
    auto r = run_tovak({}, "no-such-command\n--version\nwindow # only the word\nHELP\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("unrecognized subcommand 'no-such-command'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tovak 2.2.9"), std::string::npos) << r.err;  // version inside the REPL
    EXPECT_EQ(r.out.find("tovak 2.2.9\n"), std::string::npos);
    EXPECT_NE(r.out.find("Commands:"), std::string::npos);  // HELP
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "Goodbye.\n");
}

TEST_F(CliRepl, AReplLineOrGlobalOptionsAlonePrintTheSummary) {
    auto r = run_tovak({"-j"}, "repl\n--json\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(count_of(r.out, "Commands:"), 2) << r.out;
    EXPECT_EQ(count_of(r.out, "quillon v2.2.9 (C++ native)"), 1);  // no second REPL
}

TEST_F(CliRepl, ThePromptFollowsTheSessionFileBeforeEveryLine) {
    const std::string session = (dir() / "s.json").string();
    ASSERT_EQ(run_tovak({"--session", session, "session", "path"}).exit_code, 0);  // a fresh file
    nlohmann::json data = nlohmann::json::parse(read_file(session));
    data["active_window_title"] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
    data["active_hwnd"] = 263284;
    write_file(session, data.dump());

    // `session clear` forgets the window, and the next prompt shows it.
    auto r = run_tovak({"--session", session}, "session clear\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("tovak[ABCDEFGHIJKLMNOPQRSTUVWX]> {"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 16), "tovak> Goodbye.\n") << r.out;

    data["active_window_title"] = "";
    write_file(session, data.dump());
    r = run_tovak({"--session", session}, "");
    EXPECT_NE(r.out.find("tovak[0x40474]> Goodbye.\n"), std::string::npos) << r.out;
}

TEST_F(CliRepl, LinesRunWithTheStartingGlobalOptions) {
    const std::string session = (dir() / "s.json").string();
    // "Undo" is `session undo` against the REPL's session file.
    auto r = run_tovak({"-j", "--session", session}, "Undo\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("\"message\": \"Nothing to undo\""), std::string::npos) << r.out;
    const nlohmann::json saved = read_session_file(session);
    ASSERT_EQ(saved["history"].size(), 1u) << saved.dump();
    EXPECT_EQ(saved["history"][0]["command"], "session undo");

    // A failing command reports in the JSON form on standard output, once.
    r = run_tovak({"--json", "--session", session}, "window focus nothing -j\n");
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("\"ok\": false"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// At a terminal the line is edited in place and Up recalls earlier lines, under
// the history rule: a hundred lines at most, a line repeated in a row and a
// blank line not stored. Each typed word runs as a command the parser refuses,
// so the error names exactly which line ran.
TEST_F(CliRepl, AtATerminalUpRecallsLinesUnderTheHistoryRule) {
    PtyProcess term({tovak_exe().string()}, env(), dir().string());
    ReplConsole repl(term);
    ASSERT_TRUE(repl.ready()) << term.output();
    const std::string up = ReplConsole::kUp, left = ReplConsole::kLeft;

    repl.enter("zz1", "zz1");
    repl.enter("zz2", "zz2");
    repl.enter("zz2", "zz2");
    repl.enter_nothing("   ");  // blank: nothing runs, nothing stored
    repl.enter(up + up, "zz1");  // zz2 once, then zz1
    repl.enter(up + up, "zz2");  // the recalled zz1 was stored again: zz1, zz2, zz1
    repl.enter(up + left + left + "X", "zXz2");  // edited in the middle

    // A hundred lines at most: after 101 more, the oldest reachable is c1.
    for (int i = 0; i <= 100; ++i) repl.enter("c" + std::to_string(i), "c" + std::to_string(i));
    std::string keys;
    for (int i = 0; i < 110; ++i) keys += up;
    repl.enter(keys, "c1");
    repl.end();
}
