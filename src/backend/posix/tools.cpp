// Running a tool with its output captured, and finding it on PATH.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backend/child_output.h"
#include "backend/interrupt.h"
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

    // Under a keeper, so that ending it ends what it started (a helper, the
    // program behind a wrapper script), also what left its tree or group,
    // rather than let it run on unseen; a tool that ends on its own leaves
    // what it started running (adb's server).
    KeptChild child;
    if (int rc = child.start({.program = path, .args = args, .out = out_w.fd, .err = err_w.fd}))
        throw Error(os_error_text(rc));
    out_w.reset();
    err_w.reset();

    ToolResult result;
    std::optional<int> status;
    // Set once the tool has exited (or been ended): its output is read until
    // the pipes end or this time comes, whichever is first. A process it left
    // running in the background may hold them for as long as it lives.
    std::optional<Clock::time_point> read_until;
    auto end_tool = [&] {
        child.end_all();
        status = SIGKILL;  // the wait status of a process SIGKILL ended
    };
    for (;;) {
        if (std::optional<OutputStream> stream = overflowed(out, err)) {
            if (!status) end_tool();
            throw output_bound_error(path, *stream);
        }
        const Clock::time_point now = Clock::now();
        if (!status && (status = child.exited())) {
            // A tool that failed once a stop request had come was most likely
            // ended by it (Ctrl-C at a terminal reaches the whole group).
            if (cut_by_stop(child, *status)) {
                child.end_all();
                throw Interrupted();
            }
            child.let_go();
            read_until = now + kOutputAfterExit;
        }
        if (!status && child.lost()) throw Error(lost_keeper_text());
        if (status && !out.open && !err.open) break;
        if (status && now >= *read_until) {
            // What has reached the pipes is taken (checked against the bound
            // above); nothing more is waited for.
            out.drain();
            err.drain();
            out.open = err.open = false;
            continue;
        }
        if (!status && interrupt_requested() != InterruptKind::none) {
            child.end_all();
            throw Interrupted();
        }
        // The tool has not finished in time; one that has exited while
        // something it started holds its output open has finished (above).
        if (!status && deadline && now >= *deadline) {
            end_tool();
            result.timed_out = true;
            read_until = now + std::chrono::milliseconds(200);
        }
        // Output, or the next look at the tool and the clock. A pipe at its end
        // is no longer watched.
        const Clock::time_point next = std::min(now + std::chrono::milliseconds(50),
                                                read_until.value_or(deadline.value_or(Clock::time_point::max())));
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        pollfd fds[3] = {{out.open ? out.pipe.fd : -1, POLLIN, 0},
                         {err.open ? err.pipe.fd : -1, POLLIN, 0},
                         {status ? -1 : child.report_fd(), POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(std::clamp<int64_t>(wait_ms, 0, 50))) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) out.drain();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) err.drain();
    }
    if (!status) end_tool();  // only after a failed poll
    result.exit_code = exit_code_of(*status);
    result.out = std::move(out.data);
    result.err = std::move(err.data);
    return result;
}

}  // namespace tovak::win32
