// Starting a program for `process run` on POSIX systems: the argument list is
// passed as it is, with no command line to quote.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "backend/process.h"
#include "backend/processes.h"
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
    Fd out_r, out_w, err_r, err_w;
    if (wait) {
        int p1[2], p2[2];
        if (pipe2(p1, O_CLOEXEC) != 0) throw Error::wrap(errno_error(errno), fail_context);
        out_r.fd = p1[0], out_w.fd = p1[1];
        if (pipe2(p2, O_CLOEXEC) != 0) throw Error::wrap(errno_error(errno), fail_context);
        err_r.fd = p2[0], err_w.fd = p2[1];
    }
    pid_t pid = 0;
    int rc = start_child({.program = executable,
                          .args = args,
                          .search = true,
                          .cwd = cwd.value_or(""),
                          .in = wait ? 0 : -1,
                          .out = out_w.fd,
                          .err = err_w.fd},
                         pid);
    if (rc != 0) {
        if (rc == ENOENT && executable.find('/') == std::string::npos)
            throw Error::wrap(Error("program not found"), fail_context);
        throw Error::wrap(errno_error(rc), fail_context);
    }
    const auto started = Clock::now();
    if (!wait) {
        return Json{{"executable", executable}, {"pid", static_cast<uint32_t>(pid)}, {"started", true}, {"window", nullptr}};
    }

    out_w.reset();
    err_w.reset();
    fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
    fcntl(err_r.fd, F_SETFL, O_NONBLOCK);
    std::optional<uint64_t> limit = timeout_ms(timeout);
    const auto deadline = limit ? started + std::chrono::milliseconds(*limit) : Clock::time_point::max();
    std::string out_bytes, err_bytes;
    bool out_open = true, err_open = true;
    int status = 0;
    for (;;) {
        const size_t had = out_bytes.size() + err_bytes.size();
        if (out_open) out_open = drain_pipe(out_r.fd, out_bytes);
        if (err_open) err_open = drain_pipe(err_r.fd, err_bytes);
        const bool read_any = out_bytes.size() + err_bytes.size() != had;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) throw errno_error(errno);
        if (limit && Clock::now() >= deadline) {
            // The whole tree goes, so that nothing it started runs on unseen or
            // holds the pipes open; what it wrote until then comes with the error.
            win32_apps::end_process_tree(static_cast<uint32_t>(pid));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (out_open) drain_pipe(out_r.fd, out_bytes);
            if (err_open) drain_pipe(err_r.fd, err_bytes);
            throw timed_out_error(executable, timeout, out_bytes, err_bytes);
        }
        if (!read_any) {
            // Wait for output, or 50 ms; a pipe at its end is no longer watched.
            pollfd fds[2] = {{out_open ? out_r.fd : -1, POLLIN, 0}, {err_open ? err_r.fd : -1, POLLIN, 0}};
            poll(fds, 2, 50);
        }
    }
    drain_pipe(out_r.fd, out_bytes);
    drain_pipe(err_r.fd, err_bytes);
    return Json{{"executable", executable},
                {"pid", static_cast<uint32_t>(pid)},
                {"returncode", exit_code_of(status)},
                {"stdout", decode_output(out_bytes)},
                {"stderr", decode_output(err_bytes)}};
}

}  // namespace tovak::win32
