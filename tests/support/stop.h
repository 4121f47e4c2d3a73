#pragma once
// Stopping a running command midway, as its users do: Ctrl-C at a terminal
// signals the whole foreground group; a service manager or `kill` signals the
// command's own pid alone. Shared by the command-line and the Wine tests.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace tovak::test {

enum class StopTo { pid, group };

const char* signal_name(int signal);
const char* stop_to_name(StopTo to);

// Waits up to `ready_limit` for `ready` (the command is midway), sends
// `signal` to the command's pid or group, runs `after_signal` (when given) and
// waits up to `end_limit` for its end. When `ready` never holds the test fails
// and the command is ended.
ProcessResult stop_when(Subprocess& command, const std::function<bool()>& ready, int signal, StopTo to,
                        std::chrono::milliseconds ready_limit = 30s, std::chrono::milliseconds end_limit = 30s,
                        const std::function<void()>& after_signal = {});

// The one JSON document of a command's output (CRLF or LF): a test failure,
// and null, when the output holds none, or more than one.
nlohmann::json one_document(const std::string& out);

// The processes whose environment holds `entry` ("NAME=value"): a command and
// everything it started, told apart from other tests' by a variable of its own.
std::vector<long> processes_with_env(const std::string& entry);

// One command stopped midway, and what it must leave behind.
struct StopCase {
    std::string name;
    std::function<void()> setup;                  // before the start; may be empty
    std::vector<std::string> args;                // the command, after "-j"
    std::function<bool()> midway;                 // the moment to stop it
    int signal = SIGTERM;
    StopTo to = StopTo::pid;
    int exit_code = 130;
    std::function<void(const nlohmann::json& document)> expect;  // the document and the state files
    EnvOverrides env = {};                                       // more for the command's environment
    std::function<void(pid_t command)> after_signal = {};        // once the signal is sent; may be empty
    bool ended_outright = false;  // the platform ends it at this signal, which no handler of ours sees
};

// Starts tovak with "-j", `args` and more environment (the case's, and its mark).
using StartCommand =
    std::function<std::unique_ptr<Subprocess>(const std::vector<std::string>& args, const EnvOverrides& env)>;

// Runs each case through one body: starts it with a mark in its environment,
// stops it midway, and checks its exit code, its one document (`expect`), and
// that no process carrying the mark (it, or anything it started) is left
// running. A case ended outright may print nothing: its document is then
// null. `limit` bounds each wait.
void run_stop_cases(const std::vector<StopCase>& cases, const StartCommand& start, std::chrono::milliseconds limit);

// The document of a command cut short: ok false, "Interrupted".
void expect_interrupted(const nlohmann::json& document);

// The process has taken `signal` (its handler ran): it is pending no more.
bool signal_taken(pid_t pid, int signal);

// The lock that tovak's writers of `file` take (an flock of "<file>.lock"),
// held by a test so that a command waits there, midway, on its way to the file:
// a stop request that comes then comes before the command's work is done.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void hold();
    void release();
    // Another process waits for the lock.
    bool waited_for() const;

private:
    std::string lock_path_;
    int fd_ = -1;
};

}  // namespace tovak::test
