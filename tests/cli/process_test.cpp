// `process run`, `process list` and `process kill` of the linux build.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "isolated_env.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"

using namespace tovak::test;
using nlohmann::json;

class CliProcess : public IsolatedEnv {
protected:
    json run_json(const std::vector<std::string>& args, ProcessResult* raw = nullptr,
                  std::chrono::milliseconds timeout = 30s) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_tovak(all, {}, timeout);
        if (raw) *raw = r;
        return parse_output(r);
    }
};

TEST_F(CliProcess, WaitReturnsTrimmedOutputAndTheExitCode) {
    ProcessResult raw;
    json j = run_json({"process", "run", "--wait", "sh", "--", "-c", "printf '  out\\n\\n'; printf 'err\\n' >&2; exit 3"},
                      &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(j["returncode"], 3);
    EXPECT_EQ(j["stdout"], "out");
    EXPECT_EQ(j["stderr"], "err");
    EXPECT_EQ(j["executable"], "sh");

    // Raw arguments replace the positional ones.
    j = run_json({"process", "run", "--wait", "--raw-args=-c 'echo raw'", "sh", "ignored"}, &raw);
    EXPECT_EQ(j["stdout"], "raw") << describe(raw);
}

// The shell prints the pid of the sleep it starts and waits for it: the time-out
// must end that grandchild too and report what both streams held by then.
TEST_F(CliProcess, TimeoutEndsTheTreeAndReportsTheCapturedOutput) {
    const std::vector<std::string> args{"process", "run", "--wait", "--timeout", "0.5", "sh", "--", "-c",
                                        "sleep 30 & echo $!; echo err >&2; wait; echo never"};
    ProcessResult raw;
    auto start = std::chrono::steady_clock::now();
    json j = run_json(args, &raw);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "Process 'sh' timed out after 0.5s");
    EXPECT_EQ(j["stderr"], "err");
    ASSERT_TRUE(j["stdout"].is_string()) << j.dump();
    const long sleeper = std::stol(j["stdout"].get<std::string>());
    EXPECT_FALSE(process_running(sleeper)) << "the sleep the shell started still runs";
    if (process_running(sleeper)) ::kill(static_cast<pid_t>(sleeper), SIGKILL);

    // Without --json: the error line, then each stream that holds text.
    raw = run_tovak(args);
    EXPECT_EQ(raw.exit_code, 1) << describe(raw);
    EXPECT_EQ(raw.out, "");
    const std::string prefix = "Error: Process 'sh' timed out after 0.5s\nstdout:\n";
    ASSERT_EQ(raw.err.substr(0, prefix.size()), prefix) << raw.err;
    EXPECT_TRUE(raw.err.ends_with("\nstderr:\nerr\n")) << raw.err;
}

// A program that writes past the 64 MB bound on either stream is ended with
// what it started (here a sleep the shell left in the background) as soon as
// it passes it, and the command fails naming it. One byte past the bound is
// enough.
TEST_F(CliProcess, OutputPastTheBoundEndsTheTreeAndFails) {
    const std::string pid_file = (dir() / "tree.pids").string();
    // The sleep outlasts any wait for the bound, even on a loaded machine: a
    // command that ends before it has not waited for the tree.
    const std::string tree = "echo $$ > '" + pid_file + "'; sleep 120 & echo $! >> '" + pid_file + "'; ";
    const struct {
        const char* what;
        std::string writer;
        const char* stream;
    } cases[] = {
        {"endless stdout", "yes", "standard output"},
        {"endless stderr", "yes >&2", "standard error"},
        {"one byte over", "head -c 67108865 /dev/zero; wait", "standard output"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(pid_file);
        ProcessResult raw;
        const auto start = std::chrono::steady_clock::now();
        const json j =
            run_json({"process", "run", "--wait", "--timeout", "0", "sh", "--", "-c", tree + c.writer}, &raw, 100s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100s) << c.what;
        EXPECT_EQ(raw.exit_code, 1) << c.what << "\n" << describe(raw).substr(0, 2000);
        EXPECT_EQ(j["error"], std::string("'sh' printed more than 64 MB on ") + c.stream +
                                  " and was stopped; send its output to a file instead")
            << c.what;
        EXPECT_FALSE(j.contains("stdout")) << c.what;
        const std::vector<std::string> pids = split_lines(read_file(pid_file));
        ASSERT_EQ(pids.size(), 2u) << c.what;
        for (const std::string& pid_text : pids) {
            const long pid = std::stol(pid_text);
            EXPECT_FALSE(process_running(pid)) << c.what << ": " << pid << " of the program's tree still runs";
            if (process_running(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

// The memory held stays near the bound (one stream's worth, and the copy made
// while it grew) rather than growing with the output.
TEST_F(CliProcess, MemoryHeldForEndlessOutputStaysNearTheBound) {
    const EnvOverrides run_env = merge_env(env(), {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
    auto peak_kb = [&](const std::string& script) {
        const ProcessResult r = run_program(
            {TOVAK_TEST_PEAK_MEMORY, tovak_exe().string(), "process", "run", "--wait", "sh", "--", "-c", script},
            run_env, {}, 60s, dir().string());
        return std::pair(r.exit_code, std::stol("0" + r.out));
    };
    const auto [quiet_code, quiet_kb] = peak_kb("exit 0");
    const auto [endless_code, endless_kb] = peak_kb("yes");
    EXPECT_EQ(quiet_code, 0);
    EXPECT_EQ(endless_code, 1);
    EXPECT_LT(endless_kb, quiet_kb + 160 * 1024);
}

// Exactly the bound is still captured whole, beside the other stream.
TEST_F(CliProcess, OutputUpToTheBoundIsCapturedWhole) {
    ProcessResult raw;
    const json j = run_json(
        {"process", "run", "--wait", "sh", "--", "-c", "head -c 67108864 /dev/zero | tr '\\0' a; echo err >&2"}, &raw,
        100s);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw).substr(0, 2000);
    EXPECT_EQ(j["returncode"], 0);
    EXPECT_TRUE(j["stdout"].get<std::string>() == std::string(67108864, 'a'))
        << j["stdout"].get<std::string>().size() << " bytes";
    EXPECT_EQ(j["stderr"], "err");
}

// Waited for or not, a program that cannot be found is named in the error.
TEST_F(CliProcess, UnknownProgramIsNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--wait", "no-such-program-anywhere"}, "Failed to launch 'no-such-program-anywhere': program not found"},
        {{"no-such-program-anywhere"}, "Failed to start 'no-such-program-anywhere': program not found"},
        {{"--wait", "no such 'tool'"}, "Failed to launch 'no such 'tool'': program not found"},
        {{"--wait", "./no-such-program-here"},
         "Failed to launch './no-such-program-here': No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"process", "run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult raw;
        const json j = run_json(args, &raw);
        EXPECT_EQ(raw.exit_code, 1) << describe(raw);
        EXPECT_EQ(j["error"], c.error);
    }
}

TEST_F(CliProcess, ListFindsAndKillEndsAProcessByPid) {
    // A process of our own, ended by its pid only.
    Subprocess child({"sleep", "60"});
    // Listed by name only once it has exec'd.
    const std::string comm = "/proc/" + std::to_string(child.pid()) + "/comm";
    for (int i = 0; i < 500 && read_file(comm) != "sleep\n"; ++i) std::this_thread::sleep_for(10ms);
    std::string pid = std::to_string(child.pid());

    json listed = run_json({"process", "list", "--query", "sleep", "--sort", "name", "--limit", "1000"});
    bool found = false;
    for (const auto& p : listed["processes"]) found = found || p["pid"] == child.pid();
    EXPECT_TRUE(found) << listed.dump(2);
    EXPECT_EQ(listed["count"], listed["processes"].size());
    EXPECT_EQ(run_json({"process", "list", "--limit", "0"})["count"], 1);

    ProcessResult raw;
    json killed = run_json({"process", "kill", pid}, &raw);
    ASSERT_EQ(raw.exit_code, 0) << describe(raw);
    EXPECT_EQ(killed["killed_pids"], json::array({child.pid()}));
    EXPECT_EQ(killed["target"], pid);
    auto r = child.wait(10s);
    EXPECT_FALSE(r.timed_out);

    json gone = run_json({"process", "kill", pid}, &raw);
    EXPECT_EQ(raw.exit_code, 1);
    EXPECT_EQ(gone["error"], "No running process matching '" + pid + "'");
}

// A caller reads tovak's output through a pipe, passed also as descriptor 9
// without close-on-exec (as `tovak ... 2>&1 9>&1 | cat` does): the pipe ends
// when tovak exits, though the program it started runs on. Programs started
// without a wait, the background watch daemon, and a program that a waited
// one leaves running.
TEST_F(CliProcess, ProgramsLeftRunningHoldNoneOfTheCallersPipes) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<long(const json&)> pid;
    };
    const std::vector<Case> cases = {
        {"process run", {"process", "run", "sleep", "--", "30"}, [](const json& j) { return j["pid"].get<long>(); }},
        {"sys.run step",
         {"batch", "run", R"([{"op": "sys.run", "executable": "sleep", "args": ["30"]}])"},
         [](const json& j) { return j["results"][0]["result"]["pid"].get<long>(); }},
        {"watch daemon",
         {"watch", "start", "--interval-ms", "1000", "--max-secs", "30"},
         [](const json& j) { return j["pid"].get<long>(); }},
        {"left by a waited program",
         {"process", "run", "--wait", "sh", "--", "-c", "sleep 30 & echo $!"},
         [](const json& j) { return std::stol(j["stdout"].get<std::string>()); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{tovak_exe().string(), "-j"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ReadToEnd r = run_reading_to_end(argv, env(), 5s, 30s, dir().string());
        ASSERT_EQ(r.result.exit_code, 0) << c.what << "\n" << describe(r.result);
        const json j = parse_output(r.result);
        const long pid = c.pid(j);
        EXPECT_TRUE(r.pipe_ended) << c.what << ": the pipe was still open " << r.after_exit.count()
                                  << " ms after tovak exited\n" << j.dump(1);
        EXPECT_LT(r.after_exit, 2s) << c.what;
        EXPECT_TRUE(process_running(pid)) << c.what << ": what was started ended, so its end proves nothing";
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    run_json({"watch", "stop"});
}
