#pragma once
// Starting other programs.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/records.h"
#include "support/cmdline.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::win32 {

// Starts `program` with `args` detached from this process (no console, its own
// process group, standard streams on the null device and no other handle or
// descriptor of ours inherited) and returns its process id without waiting.
// Throws tovak::Error "CreateProcessW failed for '<program>'" with the system
// error (or "batch file arguments are invalid") as cause.
uint32_t spawn_detached(const std::string& program, const std::vector<std::string>& args);

// A program this process started and holds: its id stays its own while the
// object lives (an open handle on Windows, a child not yet reaped elsewhere),
// so ending it by id cannot reach another program.
class HeldProcess {
public:
    HeldProcess(uint32_t pid, uintptr_t handle) : pid_(pid), handle_(handle) {}
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&&) = delete;
    ~HeldProcess();

    uint32_t pid() const { return pid_; }
    // Its exit code once it has ended (128 + the signal for one a signal
    // ended); none while it runs.
    std::optional<uint32_t> exit_code();

private:
    uint32_t pid_;
    uintptr_t handle_;
    std::optional<uint32_t> exit_;
};
// spawn_detached, holding the program.
HeldProcess spawn_detached_held(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a full path) with `args` in the background: no console or
// window, standard streams on the null device, no other handle inherited, the
// caller's environment and folder. Returns its process id without waiting.
// Throws the system's error alone, for the caller to name the start.
uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args);
// The same with the variables named in `without_env` left out of its
// environment (names compared as the system compares them).
uint32_t spawn_background(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& without_env);

using cmdline::quote_arg_for_reexec;

// Starts `executable` and reports on it (the object of `process run`):
// - normal start without wait: {executable, pid, started, window} where window
//   is the first new top-level window of the process (null when none appeared
//   within detect_window_ms, or when that is 0);
// - normal start with wait: {executable, pid, returncode, stdout, stderr}; the
//   program and what it started (also what left its tree or group) are ended
//   and an error thrown when `timeout` (seconds, > 0) passes, at a stop request
//   (Interrupted), or when it writes more than kMaxChildOutputBytes on a
//   stream (output_bound_error, naming `executable`); a program that ends on
//   its own leaves what it started running;
// - elevated ("runas"): {executable, elevated, pid, started} or, with wait,
//   {executable, elevated, pid, exit_code}.
// `raw_args`, when set, replaces `args` and is passed exactly as written.
Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args,
                 const std::optional<std::string>& raw_args, const std::optional<std::string>& cwd, bool elevated,
                 bool wait, double timeout, const std::string& show, uint64_t detect_window_ms);

// --- pure parts of run_process ---

// Shortest decimal that reads back as `seconds`, whole numbers without a fraction.
std::string seconds_text(double seconds);
// The ShowWindow command of a show word: min/minimized 2, max/maximized 3,
// hide/hidden 0, anything else 5.
int show_command(const std::string& word);
// The parameter text of an elevated start: `raw` as written, else the
// arguments quoted as for a normal start (cmdline::runtime_arguments). For a
// batch file, the batch rule: throws tovak::Error "batch file arguments are
// invalid" for an argument the command interpreter could act on.
std::string elevated_parameters(const std::string& executable, const std::vector<std::string>& args,
                                const std::optional<std::string>& raw);
// Output of a child program as text. Valid UTF-8 is taken as it is; anything
// else was written in the console's code page (what cmd.exe and most console
// tools write to a pipe) and is decoded from it.
std::string child_text(const std::string& bytes);
// The same with the legacy decoder given (its result is made valid UTF-8).
std::string child_text_with(const std::string& bytes, const std::function<std::string(const std::string&)>& legacy);
// child_text trimmed of white space at both ends.
std::string decode_output(const std::string& bytes);
// Bytes in the console's output code page (the ANSI code page when this process
// has no console) as UTF-8; the linux build reads them as UTF-8 with replacements.
std::string from_console_code_page(const std::string& bytes);
// "Process '<executable>' timed out after <seconds>s", carrying the output the
// program wrote until then as the fields "stdout" and "stderr" (decoded and
// trimmed as in a result).
Error timed_out_error(const std::string& executable, double timeout, const std::string& out_bytes,
                      const std::string& err_bytes);
// Milliseconds from `seconds`, or nothing when there is no limit (0, less,
// not a number, or too large to count).
std::optional<uint64_t> timeout_ms(double seconds);
// The window a start without wait reports, from one listing of the visible
// top-level windows (topmost first): when nothing was open before the start,
// the first window of any process; otherwise the first window of `pid` whose
// handle is not in `baseline`.
std::optional<WindowInfo> first_new_window(const std::vector<WindowInfo>& listed, const std::set<uint64_t>& baseline,
                                           uint32_t pid);

}  // namespace tovak::win32

namespace tovak::win32_apps {

using cmdline::quote_windows_arg;

}  // namespace tovak::win32_apps
