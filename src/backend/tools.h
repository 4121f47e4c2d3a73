#pragma once
// Running the system's command-line tools (sc.exe, shutdown.exe...) as child
// processes with their output captured. Arguments are passed as a list and
// quoted for the Windows command line; no shell is involved, except for a tool
// that is a batch file, which runs through the command interpreter with each
// argument written so that the interpreter acts on none of it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovak::win32 {

struct ToolResult {
    int exit_code = 0;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
    // The time limit passed before the tool exited: it was ended, and `out` and
    // `err` hold what it had written by then.
    bool timed_out = false;
};

// Runs the tool of the system folder named `program` (such as "sc.exe") with
// `args`, waits for it and returns its exit code and output. Throws
// tovak::Error (the system's error) when it cannot be started.
ToolResult run_system_tool(const std::string& program, const std::vector<std::string>& args);

// Runs the program at `path` with `args`, standard input on the null device and
// both output streams captured, and waits for it: without a limit, or for at
// most `limit`, after which it and what it started are ended (see
// ToolResult::timed_out). Once it has exited, its output is read for at most
// kOutputAfterExit more: a process it left running may hold the pipes. The
// child shares this program's console (no creation flags).
// Throws tovak::Error (the system's error, or why a batch file cannot be given
// `args`) when it cannot be started; output_bound_error (naming `path`) when it
// writes more than kMaxChildOutputBytes on a stream, and Interrupted at a stop
// request (backend/interrupt.h), each after ending it and what it started. A
// tool that ends on its own leaves what it started running (adb's server).
// run_system_tool does the same.
ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace tovak::win32
