// Ctrl-C (SIGINT), SIGTERM and SIGHUP while a command waits, sent to tovak
// alone, as a terminal's Ctrl-C does not reach a program the command started
// in a group of its own, and as a supervisor stops one process: the command
// ends what it started and waits for, prints its error report ("Interrupted")
// and exits with 130; the REPL goes on after an interrupted command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_adb.h"
#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "paths.h"
#include "pty.h"
#include "session_file.h"
#include "stop.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The process waits to take a file lock (the kernel's table lists it as blocked).
bool waits_for_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string who = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos) return true;
    return false;
}

// The process has a handler of its own for `signal` (its start-up is done).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

long pid_in(const fs::path& file) {
    const std::string text = read_file(file);
    return text.empty() ? 0 : std::stol(text);
}

class InterruptCli : public IsolatedEnv {
protected:
    fs::path bin() const { return dir() / "bin"; }
    std::unique_ptr<Subprocess> start(const std::vector<std::string>& args, const EnvOverrides& extra = {},
                                      const std::string& input = {}) {
        std::vector<std::string> argv{tovak_exe().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Subprocess>(argv, merge_env(env(), extra), input, dir().string());
    }
    // A program that notes its pid in `file` once it runs, then sleeps a minute.
    std::vector<std::string> sleeper(const fs::path& file) const {
        return {"sh", "--", "-c", "echo $$ > '" + file.string() + ".tmp' && mv '" + file.string() + ".tmp' '" +
                                      file.string() + "' && exec sleep 60"};
    }
    // The audit record of the last command.
    Json last_record() const {
        const std::vector<std::string> lines = split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"));
        return lines.empty() ? Json() : Json::parse(lines.back());
    }
};

// The report and exit code of a command ended by a stop request.
void expect_interrupted(const ProcessResult& r, bool json, const std::string& what) {
    EXPECT_EQ(r.exit_code, 130) << what << "\n" << describe(r);
    EXPECT_EQ(r.term_signal, 0) << what;
    if (json) {
        const Json j = parse_output(r);
        EXPECT_EQ(j.value("ok", true), false) << what;
        EXPECT_EQ(j.value("error", ""), "Interrupted") << what;
        EXPECT_TRUE(j.contains("elapsed_ms")) << what;
    } else {
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "Error: Interrupted\n") << what;
    }
}

}  // namespace

// The program a command waits for goes with it, whichever request came.
TEST_F(InterruptCli, WaitedProgramsEndWithTheCommand) {
    fs::create_directories(bin());
    struct Case {
        int signal;
        bool json;
        bool adb;  // the program is a hung adb rather than a `process run --wait`
    };
    const Case cases[] = {{SIGINT, true, false}, {SIGTERM, true, false}, {SIGHUP, false, false}, {SIGINT, true, true},
                          {SIGTERM, false, true}};
    for (const Case& c : cases) {
        const std::string what = std::string(signal_name(c.signal)) + (c.adb ? " mobile devices" : " process run");
        const fs::path pid_file = dir() / ("child-" + std::to_string(&c - cases));
        std::vector<std::string> args;
        if (c.json) args.push_back("-j");
        EnvOverrides extra;
        std::unique_ptr<FakeAdb> adb;
        if (c.adb) {
            adb = std::make_unique<FakeAdb>(dir() / ("adb-" + std::to_string(&c - cases)) / "adb");
            adb->hang({"devices", "-l"});
            args.insert(args.end(), {"mobile", "devices"});
            extra = {{"PATH", adb->program().parent_path().string()}, {"TOVAK_ADB_TIMEOUT_MS", "60000"}};
        } else {
            args.insert(args.end(), {"process", "run", "--wait"});
            for (const std::string& a : sleeper(pid_file)) args.push_back(a);
        }
        auto p = start(args, extra);
        long child = 0;
        const ProcessResult r = stop_when(
            *p, [&] { return (child = c.adb ? adb->hung_pid() : pid_in(pid_file)) > 0; }, c.signal, StopTo::pid);
        ASSERT_GT(child, 0) << what << ": the program never started";
        expect_interrupted(r, c.json, what);
        EXPECT_FALSE(process_running(child)) << what << ": the program waited for still runs";
        if (process_running(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
        // The command itself answered: its audit record says so.
        const Json record = last_record();
        EXPECT_EQ(record.value("ok", true), false) << what << " " << record;
        EXPECT_EQ(record.value("error", ""), "Interrupted") << what << " " << record;
    }
}

// Waits for something that never comes end at once too: for a program to
// appear, for a page that cannot be reached.
TEST_F(InterruptCli, WaitsEndAtCtrlC) {
    const std::string port = std::to_string(free_loopback_port());
    const std::vector<std::vector<std::string>> commands = {
        {"wait", "process", "no-such-program-xyz", "--timeout-ms", "60000", "--interval-ms", "200"},
        {"web", "wait", "--text", "never", "--port", port, "--no-fallback", "--timeout-ms", "60000"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args{"-j"};
        args.insert(args.end(), command.begin(), command.end());
        const std::string what = command[0] + " " + command[1];
        const auto started = std::chrono::steady_clock::now();
        auto p = start(args);
        ASSERT_TRUE(wait_until(20s, [&] { return catches(p->pid(), SIGINT); })) << what;
        std::this_thread::sleep_for(300ms);  // well into the wait
        ::kill(p->pid(), SIGINT);
        const ProcessResult r = p->wait(30s);
        expect_interrupted(r, true, what);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << what;
        EXPECT_EQ(last_record().value("error", ""), "Interrupted") << what;
    }
}

// Inside the REPL an interrupt ends the command it came in, and the REPL reads
// its next line; a request to terminate ends the REPL after that command.
TEST_F(InterruptCli, TheReplGoesOnAfterAnInterruptedCommand) {
    for (int signal : {SIGINT, SIGTERM}) {
        const fs::path pid_file = dir() / (std::string("repl-child-") + signal_name(signal));
        std::string line = "process run --wait";
        for (const std::string& a : sleeper(pid_file)) line += " \"" + a + "\"";
        auto p = start({"-j"}, {}, line + "\nsession status\n");
        long child = 0;
        const ProcessResult r =
            stop_when(*p, [&] { return (child = pid_in(pid_file)) > 0; }, signal, StopTo::pid);
        ASSERT_GT(child, 0) << signal_name(signal);
        EXPECT_FALSE(process_running(child)) << signal_name(signal);
        if (process_running(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
        EXPECT_NE(r.out.find("\"error\": \"Interrupted\""), std::string::npos) << describe(r);
        if (signal == SIGINT) {
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_NE(r.out.find("\"session_path\""), std::string::npos) << "the next line did not run\n" << describe(r);
            EXPECT_NE(r.out.find("Goodbye."), std::string::npos) << describe(r);
        } else {
            EXPECT_EQ(r.exit_code, 130) << describe(r);
            EXPECT_EQ(r.out.find("\"session_path\""), std::string::npos) << "the REPL went on\n" << describe(r);
        }
    }
}

// Inside the REPL a command whose work completed though a request came
// meanwhile keeps its result and its history entry; an interrupt lets the
// REPL go on, a request to terminate ends it after that command.
TEST_F(InterruptCli, TheReplKeepsTheResultOfACommandThatCompleted) {
    HeldLock lock(home() / ".tovak" / "knowledge.json");
    for (int signal : {SIGINT, SIGTERM}) {
        fs::remove(session_file());
        lock.hold();
        auto p = start({"-j"}, {}, "knowledge set gimp --prefer-dark true\nsession status\n");
        // Held at the knowledge store's lock on its way to write when the signal comes.
        const ProcessResult r = stop_when(*p, [&] { return lock.waited_for(); }, signal, StopTo::pid, 30s, 30s, [&] {
            EXPECT_TRUE(wait_until(20s, [&] { return signal_taken(p->pid(), signal); })) << signal_name(signal);
            lock.release();
        });
        EXPECT_NE(r.out.find("\"app\": \"gimp\""), std::string::npos) << describe(r);
        EXPECT_EQ(r.out.find("Interrupted"), std::string::npos) << describe(r);
        const Json history = read_session_file(session_file())["history"];
        ASSERT_FALSE(history.empty()) << signal_name(signal);
        EXPECT_EQ(history[0]["command"], "knowledge set") << signal_name(signal);
        if (signal == SIGINT) {
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_NE(r.out.find("\"session_path\""), std::string::npos)
                << "the next line did not run\n" << describe(r);
        } else {
            EXPECT_EQ(r.exit_code, 130) << describe(r);
            EXPECT_EQ(r.out.find("\"session_path\""), std::string::npos) << "the REPL went on\n" << describe(r);
        }
    }
}

// At a terminal Ctrl-C reaches the whole foreground group, the waited program
// too: the command ends with its report and the REPL prompts again. Ctrl-C at
// the prompt ends the REPL.
TEST_F(InterruptCli, CtrlCAtATerminalEndsTheCommandAndThenTheRepl) {
    const fs::path pid_file = dir() / "terminal-child";
    PtyProcess term({tovak_exe().string()}, env(), dir().string());
    size_t at = term.wait_for("tovak> ");
    ASSERT_NE(at, std::string::npos) << term.output();
    std::string line = "process run --wait";
    for (const std::string& a : sleeper(pid_file)) line += " \"" + a + "\"";
    term.type(line + "\r");
    long child = 0;
    ASSERT_TRUE(wait_until(20s, [&] { return (child = pid_in(pid_file)) > 0; })) << term.output();
    term.type("\x03");
    at = term.wait_for("Error: Interrupted", at);
    ASSERT_NE(at, std::string::npos) << term.output();
    at = term.wait_for("tovak> ", at);
    ASSERT_NE(at, std::string::npos) << "no prompt after the interrupted command:\n" << term.output();
    EXPECT_TRUE(wait_until(10s, [&] { return !process_running(child); })) << "the program waited for still runs";
    if (process_running(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
    term.type("\x03");
    EXPECT_NE(term.wait_for("Goodbye.", at), std::string::npos) << term.output();
    EXPECT_EQ(term.wait(), 0) << term.output();
}

// A command busy where it does not watch for a request is still reported,
// once the grace has passed, and the process ends. Here a boot run waits for
// the lock of another boot run of its storage root: it holds nothing and has
// started nothing, and the pending task stays as it was.
TEST_F(InterruptCli, ACommandThatDoesNotAnswerIsReportedAfterTheGrace) {
    const ProcessResult added = run_tovak({"-j", "resume", "add", "--agent", "command", "--command", "later"});
    ASSERT_EQ(added.exit_code, 0) << describe(added);
    const fs::path queue = storage_dir() / "continuation" / "resume_queue.json";
    const std::string before = read_file(queue);
    // The other boot run, as far as the lock goes.
    const int lock = ::open((storage_dir() / "continuation" / "boot_run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto p = start({"-j", "resume", "boot-run", "--storage-dir", storage_dir().string()});
    ASSERT_TRUE(wait_until(20s, [&] { return waits_for_a_lock(p->pid()); })) << describe(p->wait(1s));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(p->pid(), SIGINT);
    const ProcessResult r = p->wait(30s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ::close(lock);
    expect_interrupted(r, true, "resume boot-run");
    EXPECT_GE(took, std::chrono::milliseconds(2500)) << "answered before the grace: pick another subject";
    EXPECT_LT(took, 20s);
    EXPECT_EQ(read_file(queue), before);
}
