#pragma once
// Running programs from tests: spawn with pipes, drain stdout and stderr concurrently
// (a child filling one pipe while we block on the other would deadlock), feed stdin,
// and kill on timeout.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovak::test {

// Changes to the inherited environment: a value sets the variable, nullopt removes it.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// Later entries win.
EnvOverrides merge_env(const EnvOverrides& base, const EnvOverrides& more);
// This process's environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> child_environment(const EnvOverrides& overrides);

struct ProcessResult {
    int exit_code = -1;    // exit status; 128 + signal when killed by a signal
    int term_signal = 0;   // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Prints what a failed assertion needs: exit code, signal, timeout and both streams.
std::string describe(const ProcessResult& r);

// Whether the process runs: it exists and is not a zombie waiting for its reaper.
bool process_running(long pid);
// Polls `done` every `poll` until it holds (true) or `limit` has passed (false).
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20));

using namespace std::chrono_literals;

// A running child in its own process group. argv[0] is looked up on PATH.
// Throws std::runtime_error when the program cannot be started.
class Subprocess {
public:
    Subprocess(const std::vector<std::string>& argv, const EnvOverrides& env = {},
               std::string stdin_text = {}, const std::string& cwd = {});
    ~Subprocess();  // kills the process group if still running
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    // True until the child has exited (does not reap output).
    bool running();
    // Waits for exit and the end of both streams. On timeout the process group is
    // killed and timed_out is set. Output still held open by a detached grandchild
    // is given up on shortly after the child itself exits.
    ProcessResult wait(std::chrono::milliseconds timeout = 30s);
    // Signals the whole process group.
    void kill(int sig);
    // Output read so far, while the child runs.
    std::string out_so_far();
    std::string err_so_far();

private:
    void pump();
    bool reap(bool block);

    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string stdin_text_;
    std::mutex mu_;
    std::string out_, err_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> streams_closed_{false};
    std::thread io_;
};

// How a caller that reads a program's output to its end fares: argv runs with
// its standard output, its standard error and descriptor 9 on one pipe (as
// `program 2>&1 9>&1 | cat` gives them), and the pipe is read until it ends.
// Anything the program started that kept a copy of it holds the reader.
struct ReadToEnd {
    ProcessResult result;  // the output in `out`; timed_out when the program itself overran
    bool pipe_ended = false;  // the pipe ended within `linger` of the program's exit
    std::chrono::milliseconds after_exit{0};  // from the program's exit to the pipe's end (or to giving up)
};
ReadToEnd run_reading_to_end(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                             std::chrono::milliseconds linger = 5s, std::chrono::milliseconds timeout = 60s,
                             const std::string& cwd = {});

// The start of a command line that runs a program as an account with no
// rights of its own (nobody), for tests of files this one may not touch:
// empty when this account is not root (it is bound by the files' rights
// already); none when root has no setpriv to change account with.
std::optional<std::vector<std::string>> unprivileged_prefix();

// Runs argv to completion (see Subprocess::wait).
ProcessResult run_program(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                          const std::string& stdin_text = {},
                          std::chrono::milliseconds timeout = 30s, const std::string& cwd = {});

}  // namespace tovak::test
