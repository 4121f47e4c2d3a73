// The resume queue commands and a boot run of tovak.exe under Wine. Wine has
// no working logon task route (its PowerShell is a stub, schtasks cannot make
// an ONLOGON task), which the commands must report without failing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "json_output.h"
#include "queued_task.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A loopback listener that the runner's network probe can reach.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("loopback listener");
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

class WineResume : public WineTest {
protected:
    // A pending agent task as the queue file holds it.
    json agent_task(const std::string& agent, const json& launcher, const std::string& prompt) {
        json task = queued_task("res_20260101_000000_1", to_wine_path(dir() / "work"),
                                to_wine_path(storage_dir() / "logs" / "resume_res_20260101_000000_1.log"));
        task["agent"] = agent;
        task["resolved_bin"] = launcher;
        task["prompt"] = prompt;
        task["max_attempts"] = 2;
        return task;
    }

    // Queues the one task and runs a boot pass with a reachable network.
    json boot_run(const json& task, EnvOverrides env = {}) {
        fs::create_directories(storage_dir() / "continuation");
        fs::create_directories(dir() / "work");
        write_file(storage_dir() / "continuation" / "resume_queue.json", json::array({task}).dump(2));
        Listener net;
        ProcessResult r;
        env["TOVAK_RESUME_NETWORK_ENDPOINTS"] = "127.0.0.1:" + std::to_string(net.port());
        json out = run_json({"resume", "boot-run", "--storage-dir", to_wine_path(storage_dir())}, &r, env);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return out;
    }

    // The NUL-terminated arguments that fixture_console wrote.
    static std::vector<std::string> received_args(const fs::path& file) {
        std::vector<std::string> received;
        const std::string bytes = read_file(file);
        size_t start = 0;
        for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
            received.push_back(bytes.substr(start, nul - start));
        return received;
    }

    json run_json(const std::vector<std::string>& args, ProcessResult* raw = nullptr, const EnvOverrides& env = {}) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_tovak(all, {}, 120s, env);
        if (raw) *raw = r;
        return parse_output(r);
    }
};

TEST_F(WineResume, QueueCommandsReportTheMissingLogonTaskCleanly) {
    ProcessResult r;
    json list = run_json({"resume", "list"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(list["count"], 0);
    EXPECT_EQ(list["boot_task_registered"], false);

    json added = run_json({"resume", "add", "--agent", "command", "--command", "Get-Date", "--note", "wine"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(added["task"]["status"], "pending");
    const json& boot = added["boot_task"];
    EXPECT_EQ(boot["registered"], false);
    EXPECT_EQ(boot["triggers"], json::array());
    EXPECT_NE(boot["returncode"], 0);
    EXPECT_EQ(boot["task_name"], "QUILLON_BOOT_GUARD");
    const std::string command = boot["command"];
    EXPECT_EQ(command.rfind("\"", 0), 0u);
    EXPECT_NE(command.find("tovak.exe\" resume boot-run --storage-dir \""), std::string::npos) << command;
    EXPECT_EQ(command.substr(command.size() - 7), " --json");
    // The queue file is written in binary mode: no carriage returns.
    const std::string text = read_file(storage_dir() / "continuation" / "resume_queue.json");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"res_", 0), 0u);

    json reg = run_json({"resume", "register-boot"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(reg["registered"], false);

    const std::string id = added["task"]["id"];
    json cancelled = run_json({"resume", "cancel", id}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(cancelled["cancelled"]["status"], "cancelled");
    json cleared = run_json({"resume", "clear"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(cleared["removed"], 1);
    EXPECT_EQ(cleared["remaining"], 0);
}

// An agent task's launcher is a fixture program that writes the argument
// vector it received: the prompt arrives as one argument, exactly. The task runs
// with the variables its owner had, which replace ours of the same name whatever
// its case, and with the caller mark.
TEST_F(WineResume, BootRunPassesAgentArgumentsAndEnvironmentExactly) {
    const fs::path args_file = dir() / "args.bin";
    const std::string prompt = "say \"hi\" to C:\\dir\\ and\ttab\nnext line ü";
    json task = agent_task("codex",
                           {to_wine_path(fixture_exe("fixture_console.exe")), "--print-env", "TOVAK_PROBE",
                            "--print-env", "TOVAK_CALLER", "--args-to", to_wine_path(args_file)},
                           prompt);
    task["owner_env"] = {{"tovak_probe", "the owner's"}};
    json out = boot_run(task, {{"TOVAK_PROBE", "ours"}});
    const json& pass = out["post_reboot_resume"];
    EXPECT_EQ(pass["network"]["ready"], true);
    ASSERT_EQ(pass["executed_count"], 1);
    EXPECT_EQ(pass["tasks"][0]["status"], "completed");
    EXPECT_EQ(pass["tasks"][0]["returncode"], 0);
    EXPECT_EQ(pass["tasks"][0]["attempts"], 1);

    const std::vector<std::string> received = received_args(args_file);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "exec");
    EXPECT_EQ(received[1], "--dangerously-bypass-approvals-and-sandbox");
    EXPECT_EQ(received[2].rfind("[TOVAK POST-REBOOT CONTINUATION | time=", 0), 0u);
    EXPECT_EQ(received[2].substr(received[2].size() - prompt.size() - 3), "]\n\n" + prompt);

    const std::string log = read_file(storage_dir() / "logs" / "resume_res_20260101_000000_1.log");
    EXPECT_NE(log.find("# ReturnCode: 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\"exec\", \"--dangerously-bypass-approvals-and-sandbox\""), std::string::npos) << log;
    EXPECT_NE(log.find("## STDOUT\nTOVAK_PROBE=the owner's\nTOVAK_CALLER=resume:res_20260101_000000_1\n"),
              std::string::npos)
        << log;
}

// An agent installed by npm starts through a .cmd file that hands its arguments
// on with %*. The prompt, its header's "|" included, reaches the program behind
// it exactly, and nothing in it is run by cmd.exe. (No % here: Wine's cmd expands
// variables again inside the text that %* brings in, which Windows does not; the
// escape of % is checked by the unit tests.)
TEST_F(WineResume, BatchLauncherGetsThePromptIntact) {
    fs::copy_file(fixture_exe("fixture_console.exe"), dir() / "fixture_console.exe");
    write_file(dir() / "claude.cmd",
               "@\"%~dp0fixture_console.exe\" --crt-args-to \"%~dp0args.bin\" %*\r\n");
    const std::string prompt =
        "fix \"it\" | a & echo pwned> pwned.txt ^x !y! <z> (w) C:\\dir\\ ü\nsecond line\\";
    json out = boot_run(agent_task("claude", {to_wine_path(dir() / "claude.cmd")}, prompt));
    const json& task = out["post_reboot_resume"]["tasks"][0];
    EXPECT_EQ(task["status"], "completed") << task.dump();
    EXPECT_EQ(task["attempts"], 1);

    const std::vector<std::string> received = received_args(dir() / "args.bin");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "--dangerously-skip-permissions");
    EXPECT_EQ(received[1], "-p");
    const std::string one_line =
        "fix \"it\" | a & echo pwned> pwned.txt ^x !y! <z> (w) C:\\dir\\ ü | second line\\";
    EXPECT_EQ(received[2].rfind("[TOVAK POST-REBOOT CONTINUATION | time=", 0), 0u) << received[2];
    EXPECT_EQ(received[2].substr(received[2].size() - one_line.size() - 7), "] |  | " + one_line);
    EXPECT_FALSE(fs::exists(dir() / "work" / "pwned.txt"));
}

// A task that prints past the 64 MB bound is ended, with nothing of it left
// running, and fails with the reason.
TEST_F(WineResume, TaskPrintingPastTheBoundIsEndedAndFails) {
    const std::string tag = "rb" + std::to_string(::getpid());
    fs::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    const std::string program = to_wine_path(dir() / (tag + ".exe"));
    json task = agent_task("codex", {program, "--bytes", "67108865", "--sleep-ms", "60000", "--echo-args"}, "go");
    task["max_attempts"] = 1;
    const auto start = std::chrono::steady_clock::now();
    json out = boot_run(task);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    const json& done = out["post_reboot_resume"]["tasks"][0];
    EXPECT_EQ(done["status"], "failed") << done.dump();
    EXPECT_EQ(done["returncode"], -1);
    EXPECT_EQ(done["error"], "'" + program +
                                 "' printed more than 64 MB on standard output and was stopped; send its output to "
                                 "a file instead");
    const json left = run_json({"process", "list", "--query", tag, "--limit", "1000"});
    EXPECT_EQ(left["count"], 0) << "the task still runs: " << left.dump(2);
    run_json({"process", "kill", tag});
}

// A task that starts a program of its own and ends, as one that runs
// `Start-Process` does: the program outlives the task and the pass, whether the
// task succeeded or failed. (A stopped pass ends it: tests/wine/stopped_test.cpp.)
TEST_F(WineResume, WhatACompletedTaskStartedOutlivesThePass) {
    const std::string tag = "kt" + std::to_string(::getpid());
    fs::copy_file(fixture_exe("fixture_console.exe"), dir() / (tag + ".exe"));
    const std::string left_running = "\"" + to_wine_path(dir() / (tag + ".exe")) + "\" --sleep-ms 60000";
    const struct {
        int code;
        const char* status;
    } cases[] = {{0, "completed"}, {3, "failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        json task = agent_task("codex",
                               {to_wine_path(fixture_exe("fixture_console.exe")), "--spawn", left_running, "--exit",
                                std::to_string(c.code), "--echo-args"},
                               "go");
        task["max_attempts"] = 1;
        const json out = boot_run(task);
        const json& done = out["post_reboot_resume"]["tasks"][0];
        EXPECT_EQ(done["status"], c.status) << done.dump();
        EXPECT_EQ(done["returncode"], c.code) << done.dump();
        const json left = run_json({"process", "list", "--query", tag, "--limit", "1000"});
        EXPECT_EQ(left["count"], 1) << "what the task started did not outlive it: " << left.dump(2);
        run_json({"process", "kill", tag});
    }
}
