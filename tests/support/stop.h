#pragma once
// Stopping a running command midway, as its users do: Ctrl-C at a terminal
// signals the whole foreground group; a service manager or `kill` signals the
// command's own pid alone. Shared by the command-line and the Wine tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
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
