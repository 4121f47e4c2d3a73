// The post-reboot queue's system calls on POSIX systems.
#include "backend/resume_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>

#include "backend/child_output.h"
#include "backend/interrupt.h"
#include "backend/posix/child_process.h"
#include "backend/posix/os_error.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

// Writes what the pipe takes now; false when the input is done or the reader is gone.
bool write_some(int fd, std::string_view& pending) {
    while (!pending.empty()) {
        ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

// SIGPIPE held back on this thread while it writes to a child, and any that
// arrived taken away before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_;
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(const std::string& name, const std::vector<std::string>& environment) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& entry : environment)
        if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

TaskProcessResult run_task_process(const std::vector<std::string>& argv_in, const TaskProcessOptions& options) {
    using Clock = std::chrono::steady_clock;
    TaskProcessResult result;
    if (argv_in.empty() || argv_in[0].empty()) {
        result.start_error = "program not found";
        return result;
    }
    std::vector<std::string> environment = child_environment(options.env);
    std::optional<std::string> program = find_program(argv_in[0], environment);
    if (!program) {
        result.start_error = "program '" + argv_in[0] + "' not found";
        return result;
    }
    CapturedOutput out, err;
    Fd out_w, err_w, in_r, in_w;
    int rc = out.create(out_w);
    if (rc == 0) rc = err.create(err_w);
    if (rc == 0 && options.input) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            in_r.fd = p[0];
            in_w.fd = p[1];
        } else {
            rc = errno;
        }
    }
    if (rc != 0) {
        result.start_error = os_error_text(rc);
        return result;
    }
    // A group of its own, so that a Ctrl-C at the terminal reaches this
    // program alone, which then ends the task as it ends it for any other stop
    // request; under a keeper, so that ending it ends all it started, a daemon
    // that left the group included, while a task that ends on its own leaves
    // what it started running.
    KeptChild child;
    rc = child.start({.program = *program,
                      .args = std::vector<std::string>(argv_in.begin() + 1, argv_in.end()),
                      .environment = &environment,
                      .cwd = options.cwd,
                      .in = options.input ? in_r.fd : -1,
                      .out = out_w.fd,
                      .err = err_w.fd,
                      .group = ChildStart::Group::own});
    if (rc != 0) {
        result.start_error = os_error_text(rc);
        return result;
    }
    result.started = true;
    const auto deadline = options.time_limit_ms ? Clock::now() + std::chrono::milliseconds(*options.time_limit_ms)
                                                : Clock::time_point::max();
    out_w.reset();
    err_w.reset();
    in_r.reset();
    std::string_view pending;
    std::optional<SigpipeBlock> sigpipe_block;
    if (options.input) {
        fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
        pending = *options.input;
        sigpipe_block.emplace();  // a child that stops reading must not end this process
        if (pending.empty()) in_w.reset();
    }
    // The pipes are drained while the child runs, so it never blocks on a full
    // one; a grandchild that keeps a pipe open cannot hold us once the child is gone.
    for (;;) {
        pollfd fds[4] = {{out.open ? out.pipe.fd : -1, POLLIN, 0},
                         {err.open ? err.pipe.fd : -1, POLLIN, 0},
                         {in_w.fd, POLLOUT, 0},
                         {child.report_fd(), POLLIN, 0}};
        // Short while nothing is left to read: then only the exit or a request ends the wait.
        int wait_ms = out.open || err.open || in_w.fd >= 0 ? 200 : 50;
        if (options.time_limit_ms) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 40));
        }
        if (poll(fds, 4, wait_ms) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));  // the checks below go on
        out.drain();
        err.drain();
        if ((result.overflowed = overflowed(out, err))) {
            child.end_all();
            return result;
        }
        if (in_w.fd >= 0 && !write_some(in_w.fd, pending)) in_w.reset();
        if (const std::optional<int> status = child.exited()) {
            out.drain();
            err.drain();
            result.exit_code = exit_code_of(*status);
            if ((result.overflowed = overflowed(out, err))) return result;
            result.out = std::move(out.data);
            result.err = std::move(err.data);
            return result;
        }
        if (child.lost()) {
            // No longer ours to wait for: its keeper was ended from outside,
            // and the pid may name another process by now, so nothing is ended.
            result.started = false;
            result.start_error = lost_keeper_text();
            return result;
        }
        if (interrupt_requested() != InterruptKind::none) {
            // What it wrote until then is kept for the caller's record.
            child.end_all();
            out.drain();
            err.drain();
            result.interrupted = true;
            if (!(result.overflowed = overflowed(out, err))) {
                result.out = std::move(out.data);
                result.err = std::move(err.data);
            }
            return result;
        }
        if (options.time_limit_ms && Clock::now() >= deadline) {
            child.end_all();
            result.timed_out = true;
            return result;
        }
    }
}

std::optional<int> run_tool_quiet(const std::string&, const std::vector<std::string>&) { return std::nullopt; }

std::optional<std::pair<int, std::string>> run_tool_output(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

std::optional<std::string> computer_dns_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
}

bool tcp_connects(const std::string& ipv4, uint16_t port, uint32_t timeout_ms) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return false;
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace tovak::win32
