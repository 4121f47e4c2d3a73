// Running a tool with its output captured, and finding it on PATH.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "backend/processes.h"
#include "backend/tools.h"
#include "backend/user_env.h"

namespace tovak::win32 {

namespace {

// What the tool started (a helper, the program behind a wrapper script) goes
// with it rather than run on unseen.
void end_tree(pid_t pid) {
    win32_apps::end_process_tree(static_cast<uint32_t>(pid));
    kill(pid, SIGKILL);
}

}  // namespace

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
    Fd out_r, out_w, err_r, err_w;
    int p1[2], p2[2];
    if (pipe2(p1, O_CLOEXEC) != 0) throw last_os_error();
    out_r.fd = p1[0], out_w.fd = p1[1];
    if (pipe2(p2, O_CLOEXEC) != 0) throw last_os_error();
    err_r.fd = p2[0], err_w.fd = p2[1];

    pid_t pid = 0;
    if (int rc = start_child({.program = path, .args = args, .out = out_w.fd, .err = err_w.fd}, pid))
        throw Error(os_error_text(rc));
    out_w.reset();
    err_w.reset();
    fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
    fcntl(err_r.fd, F_SETFL, O_NONBLOCK);

    ToolResult result;
    bool out_open = true, err_open = true, exited = false;
    int status = 0;
    while (out_open || err_open) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                // The tool has not finished in time; one that has exited while
                // something it started holds its output open has finished.
                exited = waitpid(pid, &status, WNOHANG) == pid;
                if (!exited) {
                    end_tree(pid);
                    result.timed_out = true;
                }
                if (out_open) drain_pipe(out_r.fd, result.out);
                if (err_open) drain_pipe(err_r.fd, result.err);
                break;
            }
            wait_ms = static_cast<int>(std::min<int64_t>(left, 60000));
        }
        pollfd fds[2] = {{out_open ? out_r.fd : -1, POLLIN, 0}, {err_open ? err_r.fd : -1, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) out_open = drain_pipe(out_r.fd, result.out);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) err_open = drain_pipe(err_r.fd, result.err);
    }
    // A tool that closed its output may still be running.
    while (!exited && deadline && !result.timed_out) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (exited) break;
        if (Clock::now() >= *deadline) {
            end_tree(pid);
            result.timed_out = true;
            break;
        }
        ::usleep(5000);
    }
    if (!exited)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    result.exit_code = exit_code_of(status);
    return result;
}

}  // namespace tovak::win32
