#pragma once
// What the post-reboot queue needs of the operating system: running a queued
// task's program, running the task scheduler's tools quietly, and a TCP
// reachability probe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovak::win32 {

struct TaskProcessResult {
    bool started = false;     // false: `start_error` says why
    int exit_code = -1;       // the exit code when started
    std::string out;          // standard output, raw bytes
    std::string err;          // standard error, raw bytes
    std::string start_error;  // the system's message when the start or the wait failed
};

// Starts argv[0] with the other elements as its arguments (each passed as one
// argument), in `cwd`, with standard input from the null device and both outputs
// captured, and waits without a time limit. The environment is this process's
// with `env` applied in order (a later entry replaces an earlier value; names
// compare as the system compares them). A program name without a folder is
// looked up along the PATH of that environment. A batch file (.cmd, .bat) runs
// through the command interpreter, and arguments it could misread make the
// start fail. Never throws.
TaskProcessResult run_task_process(const std::vector<std::string>& argv, const std::string& cwd,
                                   const std::vector<std::pair<std::string, std::string>>& env);

// Runs a system tool ("powershell.exe", "schtasks") found in the system folders
// or along PATH, with standard input, output and error on the null device, and
// waits. Returns its exit code, or nothing when it could not be started.
// The linux build has no such tools and always returns nothing.
std::optional<int> run_tool_quiet(const std::string& program, const std::vector<std::string>& args);

// The separator of the folders in a PATH value: ';' on Windows, ':' elsewhere.
char search_path_separator();

// The same, with standard output captured (read until the tool has ended and
// then for a short grace, so a process it leaves behind cannot hold us):
// its exit code and output, or nothing when it could not be started.
std::optional<std::pair<int, std::string>> run_tool_output(const std::string& program,
                                                           const std::vector<std::string>& args);

// This program's executable file; nothing when it cannot be read.
std::optional<std::string> program_file_path();

// The computer's DNS host name; nothing when it cannot be read.
std::optional<std::string> computer_dns_name();

// True when a TCP connection to the numeric IPv4 address and port is made
// within `timeout_ms`; the connection is closed at once.
bool tcp_connects(const std::string& ipv4, uint16_t port, uint32_t timeout_ms);

}  // namespace tovak::win32
