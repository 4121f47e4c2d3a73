// `process run`, `process list` and `process kill` of tovak.exe under Wine, against
// the fixture programs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "fake_adb.h"
#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

namespace {

std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    return s;
}

}  // namespace

class WineProcess : public WineTest {
protected:
    std::string console() const { return to_wine_path(fixture_exe("fixture_console.exe")); }

    // `tovak.exe -j <args>` and its JSON document.
    json run_json(const std::vector<std::string>& args, ProcessResult* raw = nullptr, const EnvOverrides& env = {}) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_tovak(all, {}, 120s, env);
        if (raw) *raw = r;
        return parse_output(r);
    }
};

TEST_F(WineProcess, WaitCapturesSeveralMegabytesAndTheExitCode) {
    ProcessResult raw;
    json j = run_json({"process", "run", "--wait", console(), "--", "--bytes", "3000000", "--stderr-bytes", "70000",
                       "--exit", "7"},
                      &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["returncode"], 7);
    EXPECT_EQ(j["executable"], console());
    EXPECT_GT(j["pid"].get<int64_t>(), 0);
    EXPECT_TRUE(j["stdout"].get<std::string>() == trim_end(fixture_pattern(3000000)))
        << "stdout differs (" << j["stdout"].get<std::string>().size() << " bytes)";
    EXPECT_TRUE(j["stderr"].get<std::string>() == trim_end(fixture_pattern(70000)));
    EXPECT_EQ(j["ok"], true);

    // An exit code past 2^31 reads as a signed number.
    j = run_json({"process", "run", "--wait", console(), "--", "--exit", "-1073741819"}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["returncode"], -1073741819);
    EXPECT_EQ(j["stdout"], "");
}

// An elevated start opens the program's own console window, which takes the
// focus: these run with the desktop suites, one at a time.
class DesktopElevatedStart : public WineProcess {};

TEST_F(DesktopElevatedStart, ReportsTheUnsignedExitCode) {
    ProcessResult raw;
    json j = run_json({"process", "run", "--elevated", "--wait", console(), "--", "--exit", "-1073741819"}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["elevated"], true);
    EXPECT_EQ(j["exit_code"], 3221225477u);
    EXPECT_GT(j["pid"].get<int64_t>(), 0);
    EXPECT_FALSE(j.contains("returncode"));
}

// cmd.exe runs the console program and waits for it: the time-out ends both
// and reports what they wrote until then. It ends as well a program whose
// parent had already exited (started by an inner cmd.exe that ended at once),
// which no parent link leads to any more.
TEST_F(WineProcess, AWaitPastTheTimeoutEndsTheTreeAndReportsTheOutput) {
    const std::string tag = "to" + std::to_string(::getpid());
    const std::string orphan_tag = "or" + std::to_string(::getpid());
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / (orphan_tag + ".exe"));
    const std::string program = to_wine_path(dir() / (tag + ".exe"));
    const std::string orphan = to_wine_path(dir() / (orphan_tag + ".exe"));
    ProcessResult raw;
    auto start = std::chrono::steady_clock::now();
    // The limit leaves a loaded machine time to start both programs and let the
    // second one write before it sleeps.
    json j = run_json({"process", "run", "--wait", "--timeout", "10", "cmd.exe", "--raw-args",
                       "/c echo before& cmd /c start \"\" /b \"" + orphan + "\" --sleep-ms 60000 & \"" + program +
                           "\" --bytes 300 --stderr-bytes 40 --sleep-ms 60000"},
                      &raw);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "Process 'cmd.exe' timed out after 10s");
    EXPECT_EQ(j["stdout"], "before\r\n" + trim_end(fixture_pattern(300)));
    EXPECT_EQ(j["stderr"], trim_end(fixture_pattern(40)));
    EXPECT_LT(took, 40s);
    const json left = run_json({"process", "list", "--query", tag, "--limit", "1000"});
    EXPECT_EQ(left["count"], 0) << "the program cmd.exe started still runs: " << left.dump(2);
    const json orphans = run_json({"process", "list", "--query", orphan_tag, "--limit", "1000"});
    EXPECT_EQ(orphans["count"], 0) << "the program whose parent had exited still runs: " << orphans.dump(2);
    run_json({"process", "kill", tag});
    run_json({"process", "kill", orphan_tag});
}

// cmd.exe runs a console program that writes one byte past the 64 MB bound
// and then would sleep: both are ended as soon as the bound is passed, and the
// command fails naming the program it started.
TEST_F(WineProcess, OutputPastTheBoundEndsTheTreeAndFails) {
    const std::string tag = "ob" + std::to_string(::getpid());
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    const std::string program = to_wine_path(dir() / (tag + ".exe"));
    const struct {
        const char* option;
        const char* stream;
    } cases[] = {{"--bytes", "standard output"}, {"--stderr-bytes", "standard error"}};
    for (const auto& c : cases) {
        ProcessResult raw;
        const auto start = std::chrono::steady_clock::now();
        const json j = run_json({"process", "run", "--wait", "--timeout", "0", "cmd.exe", "--raw-args",
                                 "/c \"" + program + "\" " + c.option + " 67108865 --sleep-ms 60000"},
                                &raw);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 40s) << c.stream;
        EXPECT_EQ(raw.exit_code, 1) << describe(raw).substr(0, 2000);
        EXPECT_EQ(j["error"], std::string("'cmd.exe' printed more than 64 MB on ") + c.stream +
                                  " and was stopped; send its output to a file instead");
        const json left = run_json({"process", "list", "--query", tag, "--limit", "1000"});
        EXPECT_EQ(left["count"], 0) << "the program cmd.exe started still runs: " << left.dump(2);
        run_json({"process", "kill", tag});
    }
}

TEST_F(WineProcess, AwkwardArgumentsArriveExactly) {
    const std::vector<std::string> args = {"two words", "", "quote\"inside", "trailing\\", "space and trailing\\",
                                           "back\\\"quote", "\\\\server\\share\\", "tab\there", "h\xC3\xA9llo",
                                           "a=b;c&d|e", "%PATH%", "last"};
    std::vector<std::string> cmd{"process", "run", "--wait", console(), "--", "--echo-args"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ProcessResult raw;
    json j = run_json(cmd, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(split_lines(j["stdout"].get<std::string>()), args);

    // The same through a copy of tovak.exe on another desktop: both quoting rules in a row.
    json relayed = run_json(cmd, &raw, {{"TOVAK_DESKTOP", "work"}});
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(split_lines(relayed["stdout"].get<std::string>()), args);

    // Raw text replaces the positional arguments and is passed as written.
    json raw_only = run_json({"process", "run", "--wait", "--raw-args=--echo-args \"a  b\" c\\\"d", console(), "--",
                              "ignored"},
                             &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(split_lines(raw_only["stdout"].get<std::string>()), (std::vector<std::string>{"a  b", "c\"d"}));
}

TEST_F(DesktopElevatedStart, ArgumentsArriveExactly) {
    // Arguments that once arrived split (an injected /S), merged, or not at all.
    const std::vector<std::string> args = {"name x\" /S \"y", "C:\\My Files\\", "/D=x", "", "two words", "last"};
    const auto file = dir() / "elevated-args.bin";
    std::vector<std::string> cmd{"process", "run", "--elevated", "--wait", console(), "--", "--args-to",
                                 to_wine_path(file)};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ProcessResult raw;
    json j = run_json(cmd, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["exit_code"], 0u);
    std::vector<std::string> got;
    std::string bytes = read_file(file), current;
    for (char c : bytes) {
        if (c == '\0') {
            got.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    EXPECT_EQ(got, args);
}

// A bare name that the search path has as a batch file is started as one:
// arguments cmd.exe would act on are refused, and it runs none of them.
TEST_F(DesktopElevatedStart, ABareNameFoundAsABatchFileGetsNoCommandRun) {
    const std::filesystem::path bin = dir() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), bin / "fixture_console.exe");
    write_file(bin / "go.cmd", "@\"%~dp0fixture_console.exe\" --crt-args-to \"%~dp0go-args.bin\" %*\r\n");
    const EnvOverrides env{{"WINEPATH", to_wine_path(bin)}};
    for (const std::string text : {"a&echo PWNED> pwned.txt", "x\" & echo PWNED> pwned.txt & rem \""}) {
        ProcessResult raw;
        const json j = run_json({"process", "run", "--elevated", "--wait", "go", "--", text}, &raw, env);
        EXPECT_EQ(raw.exit_code, 1) << text << "\n" << describe(raw);
        EXPECT_NE(j.value("error", "").find("batch file arguments are invalid"), std::string::npos) << j.dump();
        for (const auto& folder : {dir(), bin})
            EXPECT_FALSE(std::filesystem::exists(folder / "pwned.txt")) << "cmd.exe ran a command in: " << text;
    }
}

TEST_F(WineProcess, WordsAfterTheSeparatorAreTheProgramsOwn) {
    // Global options before `--` (the JSON switch twice) are tovak's; after it,
    // even their names are the program's arguments, and so is a --show.
    const std::vector<std::string> child = {"-j", "--session", "other.json", "--show", "minimised", "--json",
                                            "--desktop=x"};
    std::vector<std::string> cmd{"process", "run", "--wait", console(), "-j", "--", "--echo-args"};
    cmd.insert(cmd.end(), child.begin(), child.end());
    ProcessResult raw;
    json j = run_json(cmd, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(split_lines(j["stdout"].get<std::string>()), child);
    EXPECT_FALSE(std::filesystem::exists(dir() / "other.json"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "session.json"));
}

TEST_F(WineProcess, KillNeverEndsTovakItselfOrTheCopyThatRelaysIt) {
    // A copy under a name of its own, so that only this test's processes match.
    const std::string name = "tkself" + std::to_string(::getpid());
    const auto copy = dir() / (name + ".exe");
    std::filesystem::copy_file(tovak_windows_exe(), copy);
    const std::vector<std::pair<EnvOverrides, size_t>> cases = {
        {{}, 1},                            // this process
        {{{"TOVAK_DESKTOP", "work"}}, 2},   // the relaying parent and its copy
    };
    for (const auto& [env, skipped] : cases) {
        ProcessResult r = run_wine(copy, {"-j", "process", "kill", name}, {}, 60s, env);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        json j = parse_output(r);
        EXPECT_EQ(j["ok"], true);
        EXPECT_EQ(j["count"], 0);
        EXPECT_EQ(j["killed_pids"], json::array());
        EXPECT_EQ(j["skipped_pids"].size(), skipped) << j.dump(2);
    }
}

TEST_F(WineProcess, CmdOutputInItsCodePageComesBackAsText) {
    // cmd.exe writes to a pipe in its code page, not in UTF-8.
    const std::string word1 = "gr\xC3\xBC\xC3\x9F", word2 = "\xC3\xA9t\xC3\xA9";
    ProcessResult raw;
    json j = run_json({"process", "run", "--wait", "cmd.exe", "--", "/c", "echo", word1, word2}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["stdout"], word1 + " " + word2);
    EXPECT_EQ(j["returncode"], 0);
}

TEST_F(WineProcess, ARelayedCommandRunsInTheCopy) {
    std::vector<std::string> cmd{"process", "run", "--wait", console(), "--", "--print-env", "TOVAK_REEXEC_DESKTOP"};
    const json relayed = run_json(cmd, nullptr, {{"TOVAK_DESKTOP", "work"}});
    EXPECT_EQ(relayed["stdout"], "TOVAK_REEXEC_DESKTOP=1") << relayed.dump(1);
    const json direct = run_json(cmd);
    EXPECT_EQ(direct["stdout"], "TOVAK_REEXEC_DESKTOP unset") << direct.dump(1);
    // The copy reports its own failure: an unknown program, exit code 1.
    ProcessResult raw;
    json j = run_json({"process", "run", "--wait", "no-such-program-here"}, &raw, {{"TOVAK_DESKTOP", "work"}});
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(j["error"], "Failed to launch 'no-such-program-here': program not found");
}

TEST_F(WineProcess, BatchFilesRunOnlyWithArgumentsThatCannotBreakOut) {
    write_file(dir() / "echo.cmd", "@echo off\r\necho got [%~1] [%2]\r\necho ran> \"%~dp0marker.txt\"\r\nexit /b 5\r\n");
    std::string script = to_wine_path(dir() / "echo.cmd");
    ProcessResult raw;
    json ok = run_json({"process", "run", "--wait", script, "--", "two words", "x"}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(ok["returncode"], 5);
    EXPECT_EQ(ok["stdout"], "got [two words] [x]");
    std::filesystem::remove(dir() / "marker.txt");

    for (const char* bad : {"a & echo pwned", "%PATH%", "x|y", "!x!"}) {
        json j = run_json({"process", "run", "--wait", script, "--", bad}, &raw);
        EXPECT_EQ(raw.exit_code, 1) << bad << "\n" << describe(raw);
        EXPECT_EQ(j["error"], "Failed to launch '" + script + "': batch file arguments are invalid") << bad;
        EXPECT_FALSE(std::filesystem::exists(dir() / "marker.txt")) << "the script ran for " << bad;
    }
}

// A caller reads tovak.exe's output through a pipe, passed also as descriptor
// 9 (as `wine tovak.exe ... 2>&1 9>&1 | cat` does): the pipe ends when
// tovak.exe exits, though the program it started runs on. Wine hands a program
// started from tovak.exe its Unix standard error and every descriptor not
// marked close-on-exec, whatever Windows handles it is given.
TEST_F(WineProcess, ProgramsLeftRunningHoldNoneOfTheCallersPipes) {
    const std::string tag = "lr" + std::to_string(::getpid());
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    const std::string program = to_wine_path(dir() / (tag + ".exe"));
    const auto pid_of = [](const json& j) { return j["pid"].get<int64_t>(); };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<int64_t(const json&)> pid;  // none: found by its name
    };
    const std::vector<Case> cases = {
        {"process run", {"process", "run", "--detect-window-ms", "0", program, "--", "--sleep-ms", "60000"}, pid_of},
        {"sys.run step",
         {"batch", "run",
          json::array({{{"op", "sys.run"}, {"executable", program}, {"args", {"--sleep-ms", "60000"}}}}).dump()},
         [](const json& j) { return j["results"][0]["result"]["pid"].get<int64_t>(); }},
        {"watch daemon", {"watch", "start", "--interval-ms", "1000", "--max-secs", "60", "--no-ocr"}, pid_of},
        {"left by a waited program",
         {"process", "run", "--wait", "cmd.exe", "--raw-args", "/c start \"\" /b \"" + program + "\" --sleep-ms 60000"},
         nullptr},
    };
    const EnvOverrides env = merge_env(wine_environment(), wine_env());
    for (const Case& c : cases) {
        std::vector<std::string> argv{"wine", tovak_windows_exe().string(), "-j"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ReadToEnd r = run_reading_to_end(argv, env, 5s, 120s, dir().string());
        ASSERT_EQ(r.result.exit_code, 0) << c.what << "\n" << describe(r.result);
        const json j = parse_output(r.result);
        EXPECT_TRUE(r.pipe_ended) << c.what << ": the pipe was still open " << r.after_exit.count()
                                  << " ms after tovak.exe exited\n" << j.dump(1);
        EXPECT_LT(r.after_exit, 3s) << c.what;
        std::string target = tag;
        if (c.pid) {
            target = std::to_string(c.pid(j));
            EXPECT_EQ(run_tovak({"wait", "process", target, "--timeout-ms", "0"}).exit_code, 0)
                << c.what << ": what was started ended, so its end proves nothing";
        } else {
            EXPECT_EQ(run_json({"process", "list", "--query", tag})["count"], 1) << c.what;
        }
        run_json({"process", "kill", target});
    }
    run_json({"watch", "stop"});
}

// winget and adb found on the search path as batch files, which hand their
// arguments on with %*, as wrappers do: every argument reaches the program
// behind them as one, as written, and none is run by cmd.exe.
TEST_F(WineProcess, ToolsFoundAsBatchFilesGetTheirArgumentsAsWritten) {
    const std::filesystem::path bin = dir() / "bin (x86)";  // brackets, as in C:\Program Files (x86)
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), bin / "fixture_console.exe");
    write_file(bin / "winget.cmd", "@\"%~dp0fixture_console.exe\" --crt-args-to \"%~dp0winget-args.bin\" %*\r\n");
    FakeAdb adb(bin / "adb-behind.exe", fixture_exe("fixture_adb.exe"));
    write_file(bin / "adb.cmd", "@\"%~dp0adb-behind.exe\" %*\r\n");
    adb.answer({"devices"}, "List of devices attached\r\nR58M1234\tdevice\r\n\r\n");
    adb.answer_prefix({"-s", "R58M1234", "shell", "input"});
    const EnvOverrides env{{"WINEPATH", to_wine_path(bin)}, {"TOVAK_HOSTILE", "& echo PWNED> pwned.txt &"}};

    const std::vector<std::string> hostile = {"x\" & echo PWNED> pwned.txt & rem \"", "a&echo>pwned.txt",
                                              "x|echo>pwned.txt", "x>pwned.txt", "x^&y(a)!x!<y", "%TOVAK_HOSTILE%"};
    for (const std::string& text : hostile) {
        // A % cannot pass a batch file at all (see the test below), nor can a
        // space on its way to the phone, for which `input text` is given "%s":
        // those commands fail before the tool runs.
        const bool percent = text.find('%') != std::string::npos;
        const bool percent_on_phone = percent || text.find(' ') != std::string::npos;
        std::filesystem::remove(bin / "winget-args.bin");
        ProcessResult raw;
        run_json({"app", "search", text}, &raw, env);
        std::vector<std::string> received;
        const std::string bytes = read_file(bin / "winget-args.bin");
        for (size_t start = 0, nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
            received.push_back(bytes.substr(start, nul - start));
        if (!percent) {
            EXPECT_EQ(raw.exit_code, 0) << text << "\n" << describe(raw);
            EXPECT_EQ(received, (std::vector<std::string>{"search", text, "-n", "20", "--accept-source-agreements"}));
        } else {
            EXPECT_EQ(raw.exit_code, 1) << text << "\n" << describe(raw);
            EXPECT_TRUE(received.empty()) << text;
        }

        const size_t typed_before = adb.typed().size();
        const json typed = run_json({"mobile", "type", text}, &raw, env);
        const std::vector<AdbCall> calls = adb.host_calls();
        if (!percent_on_phone) {
            EXPECT_EQ(calls.empty() ? 0u : calls.back().size(), 6u) << text << "\n" << describe(raw);
            EXPECT_EQ(typed["ok"], true) << text << "\n" << describe(raw);
            EXPECT_EQ(adb.typed().substr(typed_before), text) << "the phone got other text";
        } else {
            EXPECT_EQ(raw.exit_code, 1) << text << "\n" << describe(raw);
            EXPECT_EQ(calls.empty() ? AdbCall{} : calls.back(), AdbCall{"devices"}) << "the text went to adb: " << text;
        }
        for (const auto& folder : {dir(), bin}) {
            EXPECT_FALSE(std::filesystem::exists(folder / "pwned.txt")) << "cmd.exe ran a command in: " << text;
            std::filesystem::remove(folder / "pwned.txt");
        }
    }
}

// Wine's cmd.exe expands variables once more inside the text that a batch
// file's %* brought in, where no escape holds: a "%*" there repeats the whole
// line, so "&calc&"%* ran calc over and over. A tool found as a batch file is
// given no argument holding a '%': the command fails naming the character and
// the file, and neither the program behind it nor anything else runs.
TEST_F(WineProcess, ToolsFoundAsBatchFilesRefuseAPercentSign) {
    const std::filesystem::path bin = dir() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(fixture_exe("fixture_console.exe"), bin / "fixture_console.exe");
    write_file(bin / "winget.cmd", "@\"%~dp0fixture_console.exe\" --crt-args-to \"%~dp0winget-args.bin\" %*\r\n");
    FakeAdb adb(bin / "adb-behind.exe", fixture_exe("fixture_adb.exe"));
    write_file(bin / "adb.cmd", "@\"%~dp0adb-behind.exe\" %*\r\n");
    adb.answer_prefix({"-s", "R58M1234"});
    const EnvOverrides env{{"WINEPATH", to_wine_path(bin)}};
    const std::string hostile = "\"&echo PWNED>pwned.txt&\"%*";
    struct Case {
        std::vector<std::string> args;
        std::string tool;
    };
    const Case cases[] = {
        {{"app", "search", hostile}, "winget"},
        {{"mobile", "connect", hostile}, "adb"},
        {{"mobile", "ui", "--serial", hostile}, "adb"},
        {{"mobile", "app", "stop", hostile, "--serial", "R58M1234"}, "adb"},
        {{"mobile", "app", "install", hostile, "--serial", "R58M1234"}, "adb"},
    };
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const Case& c : cases) {
        const std::string what = c.args[0] + " " + c.args[1];
        std::filesystem::remove(bin / "winget-args.bin");
        const size_t adb_runs = adb.host_calls().size();
        ProcessResult raw;
        const json j = run_json(c.args, &raw, env);
        EXPECT_EQ(raw.exit_code, 1) << what << "\n" << describe(raw).substr(0, 1000);
        const std::string error = lower(j.value("error", ""));
        const std::string script = lower(to_wine_path(bin / (c.tool + ".cmd")));
        EXPECT_NE(error.find("'" + script + "' is a batch file, which cannot be given an argument holding '%' safely"),
                  std::string::npos)
            << what << ": " << j.dump().substr(0, 1000);
        EXPECT_NE(error.find("install the program itself (" + c.tool + ".exe) in its place"), std::string::npos)
            << what << ": " << j.dump().substr(0, 1000);
        EXPECT_FALSE(std::filesystem::exists(bin / "winget-args.bin")) << what << ": winget ran";
        EXPECT_EQ(adb.host_calls().size(), adb_runs) << what << ": adb ran";
        for (const auto& folder : {dir(), bin}) {
            EXPECT_FALSE(std::filesystem::exists(folder / "pwned.txt")) << "cmd.exe ran a command for " << what;
            std::filesystem::remove(folder / "pwned.txt");
        }
    }
}

// The system's message for a file that is no program names that file in place
// of its "%1".
TEST_F(WineProcess, AFileThatIsNoProgramIsNamedInTheSystemsMessage) {
    write_file(dir() / "notes.exe", "just text\n");
    const std::string path = to_wine_path(dir() / "notes.exe");
    for (const char* mode : {"--wait", "--detect-window-ms=0"}) {
        ProcessResult raw;
        const json j = run_json({"process", "run", mode, path}, &raw);
        EXPECT_EQ(raw.exit_code, 1) << describe(raw);
        const std::string verb = std::string(mode) == "--wait" ? "launch" : "start";
        EXPECT_EQ(j["error"], "Failed to " + verb + " '" + path + "': Bad EXE format for '" + path + "'. (os error 193)");
    }
}

TEST_F(WineProcess, KillByUnknownPidFailsAndNamesNeverStandForPids) {
    ProcessResult raw;
    json j = run_json({"process", "kill", "4000000000"}, &raw);
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(j["error"], "No running process matching '4000000000'");
    j = run_json({"process", "kill", " "}, &raw);
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(j["error"], "No running process matching ' '");
}

TEST_F(WineProcess, KillEndsATreeChildrenFirstAndNamesMatchByPart) {
    // Copies of the console program under names no other test uses.
    const std::string tag = "tk" + std::to_string(::getpid());
    auto copy = [&](const std::string& name) {
        std::filesystem::copy_file(fixture_exe("fixture_console.exe"), dir() / name);
        return to_wine_path(dir() / name);
    };
    const std::string leaf = copy(tag + "leaf.exe"), next = copy(tag + "next.exe"), first = copy(tag + "namea.exe"), second = copy(tag + "nameb.exe");
    auto start = [&](const std::vector<std::string>& args) {
        std::vector<std::string> cmd{"process", "run", "--detect-window-ms", "0"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        ProcessResult raw;
        json j = run_json(cmd, &raw);
        EXPECT_EQ(raw.exit_code, 0) << describe(raw);
        EXPECT_EQ(j["started"], true);
        EXPECT_TRUE(j["window"].is_null());
        return j["pid"].get<int64_t>();
    };
    auto pids_named = [&](const std::string& query) {
        std::set<int64_t> out;
        const json listed = run_json({"process", "list", "--query", query, "--limit", "1000"});
        for (const auto& p : listed["processes"]) out.insert(p["pid"].get<int64_t>());
        return out;
    };

    // cmd.exe waits for its child: a parent and a child to end as a tree. The
    // second command keeps cmd.exe alive once the first child is gone.
    const int64_t parent =
        start({"cmd.exe", "--", "/c", leaf, "--sleep-ms", "30000", "&", next, "--sleep-ms", "30000"});
    std::set<int64_t> child;
    for (int i = 0; i < 100 && child.empty(); ++i) {
        child = pids_named(tag + "leaf");
        if (child.empty()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(child.size(), 1u);
    ProcessResult raw;
    json tree = run_json({"process", "kill", "--tree", std::to_string(parent)}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(tree["killed_pids"], json::array({*child.begin(), parent}));
    EXPECT_TRUE(pids_named(tag + "leaf").empty());
    // cmd.exe never got to start its second command.
    EXPECT_TRUE(pids_named(tag + "next").empty());
    run_json({"process", "kill", tag + "next"});

    // A part of the name in another letter case ends every process it names.
    const std::set<int64_t> started = {start({first, "--", "--sleep-ms", "30000"}),
                                       start({second, "--", "--sleep-ms", "30000"})};
    std::string target = tag + "NAME";
    for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    json named = run_json({"process", "kill", target}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(named["target"], target);
    EXPECT_EQ(named["count"], 2);
    std::set<int64_t> killed;
    for (const auto& p : named["killed_pids"]) killed.insert(p.get<int64_t>());
    EXPECT_EQ(killed, started);
    EXPECT_TRUE(pids_named(tag + "name").empty());
}

// Wine's own cmd.exe and ping.exe: cmd starts the second ping the moment the
// first one ends, so a kill that ends children before their parent without
// stopping the parent first leaves that ping running. No other test runs ping.
TEST_F(WineProcess, KillTreeLeavesNothingOfAShellRunningPings) {
    auto pings = [&] {
        std::set<int64_t> out;
        const json listed = run_json({"process", "list", "--query", "ping.exe", "--limit", "1000"});
        for (const auto& p : listed["processes"])
            if (p["name"] == "ping.exe") out.insert(p["pid"].get<int64_t>());
        return out;
    };
    ProcessResult raw;
    const json shell = run_json({"process", "run", "--detect-window-ms", "0", "cmd.exe", "--raw-args",
                                 "/c ping -n 30 127.0.0.1 & ping -n 30 127.0.0.1"},
                                &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    const int64_t root = shell["pid"].get<int64_t>();
    std::set<int64_t> first;
    for (int i = 0; i < 100 && first.empty(); ++i) {
        first = pings();
        if (first.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(first.size(), 1u);

    const json killed = run_json({"process", "kill", std::to_string(root), "--tree"}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(killed["killed_pids"], json::array({*first.begin(), root}));
    const std::set<int64_t> left = pings();
    EXPECT_TRUE(left.empty()) << "ping.exe still running: " << json(left).dump();
    for (int64_t pid : left) run_json({"process", "kill", std::to_string(pid)});
    // The shell is gone. Its pid is not killed again to show it: Wine hands pids
    // out anew, and by then it may name another test's process.
    const json shells = run_json({"process", "list", "--query", "cmd.exe", "--limit", "1000"});
    for (const auto& p : shells["processes"]) EXPECT_NE(p["pid"], root) << p.dump();
}

// Desktop*: runs alone on the display's focus; a window is shown first, so that
// another program's window (a console window, say) never passes for the started
// program's.
class DesktopProcess : public WineProcess {};

TEST_F(DesktopProcess, StartDetectsTheWindowListFindsItKillEndsIt) {
    const std::string title = "Tovak Process Fixture " + std::to_string(::getpid());
    const auto shown_before = show_placeholder_window();
    ASSERT_FALSE(HasFailure());
    ProcessResult raw;
    json started = run_json({"process", "run", "--detect-window-ms", "20000",
                             to_wine_path(fixture_exe("fixture_app.exe")), "--", "--title", title},
                            &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(started["started"], true);
    ASSERT_TRUE(started["window"].is_object()) << started.dump(2);
    const int64_t pid = started["pid"].get<int64_t>();
    EXPECT_EQ(started["window"]["title"], title);
    EXPECT_EQ(started["window"]["pid"], pid);
    EXPECT_EQ(started["window"]["process_name"], "fixture_app.exe");

    // The title is ours alone, so the query finds exactly this process.
    json listed = run_json({"process", "list", "--query", title, "--windowed"});
    ASSERT_EQ(listed["count"], 1) << listed.dump(2);
    EXPECT_EQ(listed["processes"][0]["pid"], pid);
    EXPECT_EQ(listed["processes"][0]["name"], "fixture_app.exe");
    EXPECT_EQ(listed["processes"][0]["window_titles"], json::array({title}));
    EXPECT_GT(listed["processes"][0]["memory_mb"].get<double>(), 0.0);
    bool by_name = false;
    const json named = run_json({"process", "list", "--query", "FIXTURE_APP", "--limit", "1000"});
    for (const auto& p : named["processes"]) by_name = by_name || p["pid"] == pid;
    EXPECT_TRUE(by_name);

    json killed = run_json({"process", "kill", std::to_string(pid)}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(killed["killed_pids"], json::array({pid}));
    EXPECT_EQ(killed["count"], 1);
    EXPECT_EQ(killed["target"], std::to_string(pid));
    EXPECT_EQ(run_json({"process", "list", "--query", title})["count"], 0);
}
