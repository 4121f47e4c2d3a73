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

#include "backend/child_output.h"

namespace tovak::win32 {

struct TaskProcessResult {
    bool started = false;     // false: `start_error` says why
    int exit_code = -1;       // the exit code when started
    bool timed_out = false;   // the time limit passed and the process tree was ended
    // A stop request (backend/interrupt.h) came before it ended: it and every
    // process it started were ended; `out` and `err` hold what it wrote until then.
    bool interrupted = false;
    std::string out;          // standard output, raw bytes
    std::string err;          // standard error, raw bytes
    std::string start_error;  // the system's message when the start or the wait failed
    // The process wrote more than kMaxChildOutputBytes on this stream: it and
    // every process it started were ended, and `out` and `err` are left empty.
    std::optional<OutputStream> overflowed;
};

struct TaskProcessOptions {
    std::string cwd;  // empty: this process's folder
    // Applied in order to this process's environment (a later entry replaces an earlier value).
    std::vector<std::pair<std::string, std::string>> env;
    // Written to standard input, which is then closed; none: the null device.
    std::optional<std::string> input;
    // From the start: when it passes, the process and every process it started
    // are ended and `timed_out` is set. None: no limit.
    std::optional<uint32_t> time_limit_ms;
    // While it runs, the process and every process it started end with this
    // program, also when it is ended outright (killed, where no stop request
    // reaches it), rather than running on for a caller that is gone (a job
    // ended when its last handle closes). Once it has ended on its own, what it
    // started is let go like any process's. Windows only: in the Linux build
    // they run on after a caller ended outright.
    bool end_with_caller = false;
};

// Starts argv[0] with the other elements as its arguments (each passed as one
// argument), in `options.cwd`, with standard input from the null device (or
// `options.input`) and both outputs captured, and waits until it ends, its time
// limit passes or a stop request comes (see `interrupted`). Ended here (time
// limit, output bound, stop request), it takes everything it started along,
// also what left its tree or group (a daemon whose parent has exited: a job
// object holds them on Windows, elsewhere a keeper process that is their
// subreaper); one that ends on its own leaves what it started running. The
// environment is this process's with `options.env` applied in order (a later entry replaces an
// earlier value; names compare as the system compares them). A program name
// without a folder is looked up along the PATH of that environment. A batch
// file (.cmd, .bat) runs through the command interpreter, and arguments it
// could misread make the start fail. Both output pipes are read while the
// process runs, so one that writes much before exiting never stalls; one that
// writes past the bound is ended (see `overflowed`). Never throws.
TaskProcessResult run_task_process(const std::vector<std::string>& argv, const TaskProcessOptions& options);

// Runs a system tool ("powershell.exe", "schtasks") found in the system folders
// or along PATH, with standard input, output and error on the null device, and
// waits. Returns its exit code, or nothing when it could not be started.
// The linux build has no such tools and always returns nothing.
std::optional<int> run_tool_quiet(const std::string& program, const std::vector<std::string>& args);

// The same, with standard output captured (read until the tool has ended and
// then for a short grace, so a process it leaves behind cannot hold us):
// its exit code and output, or nothing when it could not be started or wrote
// past the output bound (then it was ended).
std::optional<std::pair<int, std::string>> run_tool_output(const std::string& program,
                                                           const std::vector<std::string>& args);

// The computer's DNS host name; nothing when it cannot be read.
std::optional<std::string> computer_dns_name();

// True when a TCP connection to the numeric IPv4 address and port is made
// within `timeout_ms`; the connection is closed at once.
bool tcp_connects(const std::string& ipv4, uint16_t port, uint32_t timeout_ms);

}  // namespace tovak::win32
