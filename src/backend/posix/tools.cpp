// Running a tool with its output captured, and finding it on PATH.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backend/child_output.h"
#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "backend/tools.h"
#include "backend/user_env.h"

namespace tovak::win32 {

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
    CapturedOutput out, err;
    Fd out_w, err_w;
    if (int rc = out.create(out_w)) throw Error(os_error_text(rc));
    if (int rc = err.create(err_w)) throw Error(os_error_text(rc));

    pid_t pid = 0;
    if (int rc = start_child({.program = path, .args = args, .out = out_w.fd, .err = err_w.fd}, pid))
        throw Error(os_error_text(rc));
    out_w.reset();
    err_w.reset();

    ToolResult result;
    bool exited = false;
    int status = 0;
    // What the tool started (a helper, the program behind a wrapper script)
    // goes with it when it is ended (end_child_tree), rather than run on unseen.
    auto reap = [&] {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    while (out.open || err.open) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                // The tool has not finished in time; one that has exited while
                // something it started holds its output open has finished.
                exited = waitpid(pid, &status, WNOHANG) == pid;
                if (!exited) {
                    end_child_tree(pid);
                    result.timed_out = true;
                }
                out.drain();
                err.drain();
                break;
            }
            wait_ms = static_cast<int>(std::min<int64_t>(left, 60000));
        }
        pollfd fds[2] = {{out.open ? out.pipe.fd : -1, POLLIN, 0}, {err.open ? err.pipe.fd : -1, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) out.drain();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) err.drain();
        if (std::optional<OutputStream> stream = overflowed(out, err)) {
            end_child_tree(pid);
            reap();
            throw output_bound_error(path, *stream);
        }
    }
    if (std::optional<OutputStream> stream = overflowed(out, err)) {
        if (!exited) {
            end_child_tree(pid);
            reap();
        }
        throw output_bound_error(path, *stream);
    }
    // A tool that closed its output may still be running.
    while (!exited && deadline && !result.timed_out) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (exited) break;
        if (Clock::now() >= *deadline) {
            end_child_tree(pid);
            result.timed_out = true;
            break;
        }
        ::usleep(5000);
    }
    if (!exited) reap();
    result.exit_code = exit_code_of(status);
    result.out = std::move(out.data);
    result.err = std::move(err.data);
    return result;
}

}  // namespace tovak::win32
