// Starting a program for `process run` on POSIX systems: the argument list is
// passed as it is, with no command line to quote.
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "backend/child_output.h"
#include "backend/interrupt.h"
#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "backend/process.h"
#include "support/error.h"
#include "support/shell_words.h"
#include "support/unicode.h"

namespace tovak::win32 {

std::string from_console_code_page(const std::string& bytes) { return utf8_lossy(bytes); }

namespace {

using Clock = std::chrono::steady_clock;

Error errno_error(int code) { return Error(os_error_text(code)); }

}  // namespace

Json run_process(const std::string& executable, const std::optional<std::vector<std::string>>& args_in,
                 const std::optional<std::string>& raw_args, const std::optional<std::string>& cwd, bool elevated,
                 bool wait, double timeout, const std::string& show, uint64_t detect_window_ms) {
    if (elevated) throw Error("Elevated start requires Windows");
    const std::string fail_context = (wait ? "Failed to launch '" : "Failed to start '") + executable + "'";
    std::vector<std::string> args = args_in ? *args_in : std::vector<std::string>{};
    // Raw text is split like a shell would split it, without any expansion.
    if (raw_args) args = with_context(fail_context, [&] { return split_shell_words(*raw_args); });

    // A child that is waited for shares our input and has its output captured;
    // one that runs on by itself gets the null device for all three.
    CapturedOutput out, err;
    Fd out_w, err_w;
    if (wait) {
        if (int rc = out.create(out_w)) throw Error::wrap(errno_error(rc), fail_context);
        if (int rc = err.create(err_w)) throw Error::wrap(errno_error(rc), fail_context);
    }
    const ChildStart start{.program = executable,
                           .args = args,
                           .search = true,
                           .cwd = cwd.value_or(""),
                           .in = wait ? 0 : -1,
                           .out = out_w.fd,
                           .err = err_w.fd};
    auto start_failure = [&](int rc) {
        if (rc == ENOENT && executable.find('/') == std::string::npos)
            return Error::wrap(Error("program not found"), fail_context);
        return Error::wrap(errno_error(rc), fail_context);
    };
    if (!wait) {
        pid_t pid = 0;
        if (int rc = start_child(start, pid)) throw start_failure(rc);
        return Json{{"executable", executable}, {"pid", static_cast<uint32_t>(pid)}, {"started", true}, {"window", nullptr}};
    }
    // Under a keeper: a stop, the time limit or the output bound ends all it
    // started, also what left its tree or its group; a program that ends on
    // its own leaves what it started running.
    KeptChild child;
    if (int rc = child.start(start)) throw start_failure(rc);
    const auto started = Clock::now();
    const pid_t pid = child.pid();

    out_w.reset();
    err_w.reset();
    std::optional<uint64_t> limit = timeout_ms(timeout);
    const auto deadline = limit ? started + std::chrono::milliseconds(*limit) : Clock::time_point::max();
    std::optional<int> status;
    for (;;) {
        const size_t had = out.data.size() + err.data.size();
        out.drain();
        err.drain();
        if (std::optional<OutputStream> stream = overflowed(out, err)) {
            child.end_all();
            throw output_bound_error(executable, *stream);
        }
        const bool read_any = out.data.size() + err.data.size() != had;
        if ((status = child.exited())) break;
        if (child.lost()) throw Error(lost_keeper_text());
        if (interrupt_requested() != InterruptKind::none) {
            child.end_all();
            throw Interrupted();
        }
        if (limit && Clock::now() >= deadline) {
            // What it wrote until then comes with the error.
            child.end_all();
            out.drain();
            err.drain();
            throw timed_out_error(executable, timeout, out.data, err.data);
        }
        if (!read_any) {
            // Wait for output, its end, or 50 ms; a pipe at its end is no longer watched.
            pollfd fds[3] = {{out.open ? out.pipe.fd : -1, POLLIN, 0},
                             {err.open ? err.pipe.fd : -1, POLLIN, 0},
                             {child.report_fd(), POLLIN, 0}};
            poll(fds, 3, 50);
        }
    }
    // A program that failed once a stop request had come was most likely ended
    // by it (Ctrl-C at a terminal reaches the whole group): the run was cut
    // short, and all it started goes with it.
    if (cut_by_stop(child, *status)) {
        child.end_all();
        throw Interrupted();
    }
    child.let_go();
    // What is left in the pipes once it has exited (a process it left behind
    // may still write: that too counts against the bound).
    out.drain();
    err.drain();
    if (std::optional<OutputStream> stream = overflowed(out, err)) throw output_bound_error(executable, *stream);
    return Json{{"executable", executable},
                {"pid", static_cast<uint32_t>(pid)},
                {"returncode", exit_code_of(*status)},
                {"stdout", decode_output(out.data)},
                {"stderr", decode_output(err.data)}};
}

}  // namespace tovak::win32
