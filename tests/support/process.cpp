#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tovak::test {
namespace {

// How long to keep reading after the child exited while something else (a daemon it
// started) still holds its output pipe open.
constexpr auto kLinger = 2000ms;

void ignore_sigpipe_once() {
    // Writing stdin to a child that already exited must fail with EPIPE, not end the test.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The test runner ends a test that overruns its time limit with a signal; stdout, a pipe,
// would lose what the test had printed by then (its failures so far, the step it was on).
const bool stdout_line_buffered = [] {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}();

// The null-ended list of C strings posix_spawn takes, pointing into `list`.
std::vector<char*> c_list(const std::vector<std::string>& list) {
    std::vector<char*> out;
    for (const auto& item : list) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::vector<std::string> child_environment(const EnvOverrides& overrides) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : overrides) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

EnvOverrides merge_env(const EnvOverrides& base, const EnvOverrides& more) {
    EnvOverrides out = base;
    for (const auto& [k, v] : more) out[k] = v;
    return out;
}

std::string describe(const ProcessResult& r) {
    std::ostringstream s;
    s << "exit_code=" << r.exit_code;
    if (r.term_signal) s << " signal=" << r.term_signal;
    if (r.timed_out) s << " TIMED OUT";
    s << "\n--- stdout (" << r.out.size() << " bytes) ---\n" << r.out.substr(0, 4000);
    s << "\n--- stderr (" << r.err.size() << " bytes) ---\n" << r.err.substr(0, 4000) << "\n";
    return s.str();
}

Subprocess::Subprocess(const std::vector<std::string>& argv, const EnvOverrides& env,
                       std::string stdin_text, const std::string& cwd)
    : stdin_text_(std::move(stdin_text)) {
    if (argv.empty()) throw std::invalid_argument("Subprocess: empty argv");
    ignore_sigpipe_once();

    // O_CLOEXEC: children spawned at the same time from other threads must not
    // inherit our ends, or our reads would never see end of file.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a timeout kills what the child started too.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> cargv = c_list(argv);
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> cenv = c_list(envs);

    int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    if (stdin_text_.empty()) close_fd(in_fd_);
    io_ = std::thread([this] { pump(); });
}

Subprocess::~Subprocess() {
    if (pid_ > 0 && !exited_) {
        kill(SIGKILL);
        reap(true);
    }
    stop_ = true;
    if (io_.joinable()) io_.join();
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void Subprocess::pump() {
    size_t written = 0;
    char buf[65536];
    while (!stop_) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_fd_ >= 0) { out_i = n; fds[n++] = {out_fd_, POLLIN, 0}; }
        if (err_fd_ >= 0) { err_i = n; fds[n++] = {err_fd_, POLLIN, 0}; }
        if (in_fd_ >= 0) { in_i = n; fds[n++] = {in_fd_, POLLOUT, 0}; }
        if (out_fd_ < 0 && err_fd_ < 0) break;
        // Short timeout so a stop request is noticed even while a pipe stays silent.
        int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, int& fd, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(fd);
            }
        };
        drain(out_i, out_fd_, out_);
        drain(err_i, err_fd_, err_);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_fd_, stdin_text_.data() + written, stdin_text_.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text_.size())
                close_fd(in_fd_);
        }
    }
    streams_closed_ = true;
}

bool Subprocess::reap(bool block) {
    if (exited_) return true;
    if (pid_ <= 0) return true;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = st;
        exited_ = true;
    }
    return exited_;
}

bool Subprocess::running() { return !reap(false); }

void Subprocess::kill(int sig) {
    if (pid_ > 0 && !exited_) {
        ::kill(-pid_, sig);
        ::kill(pid_, sig);  // in case it left its group
    }
}

std::string Subprocess::out_so_far() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
}

std::string Subprocess::err_so_far() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
}

ProcessResult Subprocess::wait(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    ProcessResult r;
    auto deadline = clock::now() + timeout;
    while (!reap(false)) {
        if (clock::now() >= deadline) {
            r.timed_out = true;
            kill(SIGKILL);
            reap(true);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // What the child wrote before exiting is still in the pipes: keep reading until end
    // of file, bounded in case a daemon it started holds the pipe open.
    auto linger_end = clock::now() + (r.timed_out ? std::chrono::milliseconds(200) : kLinger);
    while (!streams_closed_ && clock::now() < linger_end) std::this_thread::sleep_for(2ms);
    stop_ = true;
    if (io_.joinable()) io_.join();

    if (WIFEXITED(status_)) {
        r.exit_code = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        r.term_signal = WTERMSIG(status_);
        r.exit_code = 128 + r.term_signal;
    }
    std::lock_guard<std::mutex> lock(mu_);
    r.out = out_;
    r.err = err_;
    return r;
}

ProcessResult run_program(const std::vector<std::string>& argv, const EnvOverrides& env,
                          const std::string& stdin_text, std::chrono::milliseconds timeout,
                          const std::string& cwd) {
    Subprocess p(argv, env, stdin_text, cwd);
    return p.wait(timeout);
}

ReadToEnd run_reading_to_end(const std::vector<std::string>& argv, const EnvOverrides& env,
                             std::chrono::milliseconds linger, std::chrono::milliseconds timeout,
                             const std::string& cwd) {
    using Clock = std::chrono::steady_clock;
    if (argv.empty()) throw std::invalid_argument("run_reading_to_end: empty argv");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : {1, 2, 9}) posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], fd);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> cargv = c_list(argv);
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> cenv = c_list(envs);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    int read_fd = pipe_fds[0];
    if (rc != 0) {
        close_fd(read_fd);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    ReadToEnd r;
    const auto deadline = Clock::now() + timeout;
    std::optional<Clock::time_point> exited_at;
    int status = 0;
    char buf[65536];
    while (read_fd >= 0) {
        const auto now = Clock::now();
        if (!exited_at && ::waitpid(pid, &status, WNOHANG) == pid) exited_at = now;
        if (exited_at && now - *exited_at >= linger) break;
        if (!exited_at && now >= deadline) {
            r.result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exited_at = Clock::now();
            break;
        }
        pollfd p{read_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t got = ::read(read_fd, buf, sizeof buf);
        if (got > 0) {
            r.result.out.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(read_fd);
        }
    }
    if (!exited_at) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited_at = Clock::now();
    }
    r.pipe_ended = read_fd < 0;
    r.after_exit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *exited_at);
    close_fd(read_fd);
    if (WIFEXITED(status)) r.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        r.result.term_signal = WTERMSIG(status);
        r.result.exit_code = 128 + r.result.term_signal;
    }
    return r;
}

bool process_running(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ...": comm may hold spaces and parentheses.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done, std::chrono::milliseconds poll) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

std::optional<std::vector<std::string>> unprivileged_prefix() {
    if (::geteuid() != 0) return std::vector<std::string>{};
    if (!std::filesystem::exists("/usr/bin/setpriv")) return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

}  // namespace tovak::test
