#include "backend/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "backend/interrupt.h"
#include "backend/processes.h"

extern char** environ;

namespace tovak::win32 {

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A start made ready in full (arguments, environment, descriptor actions, the
// signal mask of the thread that made it), so that `spawn` allocates nothing
// and may run in a forked copy of this process.
class SpawnPlan {
public:
    explicit SpawnPlan(const ChildStart& start) : search_(start.search) {
        texts_.push_back(start.program);
        texts_.insert(texts_.end(), start.args.begin(), start.args.end());
        argv_ = pointers(texts_);
        if (start.environment) {
            environment_ = *start.environment;
            envp_ = pointers(environment_);
        }
        own_environment_ = start.environment != nullptr;
        posix_spawn_file_actions_init(&actions_);
        const int streams[3] = {start.in, start.out, start.err};
        for (int slot = 0; slot < 3; ++slot) {
            if (streams[slot] < 0)
                posix_spawn_file_actions_addopen(&actions_, slot, "/dev/null", slot == 0 ? O_RDONLY : O_WRONLY, 0);
            else if (streams[slot] != slot)
                posix_spawn_file_actions_adddup2(&actions_, streams[slot], slot);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions_, start.cwd.c_str());
        posix_spawnattr_init(&attr_);
        // The mask of the thread that plans it, also when another (a keeper) spawns.
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        posix_spawnattr_setsigmask(&attr_, &mask);
        short flags = POSIX_SPAWN_SETSIGMASK;
        if (start.group == ChildStart::Group::session) {
            flags |= POSIX_SPAWN_SETSID;
        } else if (start.group == ChildStart::Group::own) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr_, 0);
        }
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnPlan() {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // Starts the child and sets `pid`; 0 on success, else the error code.
    int spawn(pid_t& pid) const {
        char* const* env = own_environment_ ? envp_.data() : environ;
        return search_ ? posix_spawnp(&pid, argv_[0], &actions_, &attr_, argv_.data(), env)
                       : posix_spawn(&pid, argv_[0], &actions_, &attr_, argv_.data(), env);
    }

private:
    std::vector<std::string> texts_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool search_ = false;
    bool own_environment_ = false;
};

// --- the keeper (after the fork: async-signal-safe calls only) ---

// What a keeper reports: the program started (its pid), could not start
// (the error code), or ended (its wait status, and whether a stop signal
// reached the keeper before).
enum ReportKind : int32_t { kStarted = 1, kStartFailed = 2, kEnded = 3 };
struct Report {
    int32_t kind;
    int32_t value;
    int32_t stop_signalled;
};

volatile sig_atomic_t g_keeper_stop_signal = 0;

void keeper_note_stop(int) { g_keeper_stop_signal = 1; }
void keeper_wake(int) {}  // a child's end interrupts the wait

void keeper_report(int channel, int32_t kind, int32_t value) {
    const Report r{kind, value, g_keeper_stop_signal ? 1 : 0};
    const char* at = reinterpret_cast<const char*>(&r);
    size_t left = sizeof r;
    while (left > 0) {
        const ssize_t n = ::send(channel, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the caller is gone: its end of the channel tells the rest
        at += n;
        left -= static_cast<size_t>(n);
    }
}

// Closes every descriptor but those of `keep` (ascending): the keeper holds
// nothing of ours, such as the pipe our own caller reads.
void keeper_close_others(const int* keep, int count, int limit) {
    int from = 0;
    auto close_span = [limit](int first, int last) {
        if (first > last) return;
        if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
        for (int fd = first; fd <= last && fd < limit; ++fd) ::close(fd);
    };
    for (int i = 0; i < count; ++i) {
        close_span(from, keep[i] - 1);
        from = keep[i] + 1;
    }
    close_span(from, INT_MAX);
}

[[noreturn]] void run_keeper(const SpawnPlan& plan, pid_t caller, int channel, const int* keep, int count,
                             int fd_limit) {
    keeper_close_others(keep, count, fd_limit);
    // Ended with the caller when it is ended outright, as if it had exited on
    // the channel's end; also while a stop holds it paused, where it would
    // otherwise stay for ever, with the ended programs unreaped below it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != caller) ::_exit(0);
    // Orphans below it come back to it, to be reaped, or ended at a stop.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_NAME, "tovak-keeper", 0, 0, 0);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = keeper_note_stop;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);  // one ignored by us stays so
    }
    action.sa_handler = keeper_wake;
    action.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
    // SIGCHLD arrives only inside the wait below, so none is missed between a
    // look at the children and the wait.
    sigset_t outside_wait, in_wait;
    sigemptyset(&outside_wait);
    sigaddset(&outside_wait, SIGCHLD);
    sigemptyset(&in_wait);
    ::sigprocmask(SIG_SETMASK, &outside_wait, nullptr);

    pid_t pid = -1;
    const int rc = plan.spawn(pid);
    for (int i = 0; i < count; ++i)
        if (keep[i] != channel) ::close(keep[i]);
    keeper_report(channel, rc == 0 ? kStarted : kStartFailed, rc == 0 ? pid : rc);
    if (rc != 0) ::_exit(0);
    for (;;) {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (ended == pid) keeper_report(channel, kEnded, status);
        pollfd p{channel, POLLIN, 0};
        if (::ppoll(&p, 1, nullptr, &in_wait) > 0) {
            // Nothing is written to it: readable means the caller closed it
            // (let go, or gone itself). What has ended below is reaped first
            // (after a stop, all of it), so no zombie is left to init.
            char byte;
            const ssize_t n = ::read(channel, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                while (::waitpid(-1, &status, WNOHANG) > 0) {
                }
                ::_exit(0);
            }
        }
    }
}

}  // namespace

int start_child(const ChildStart& start, pid_t& pid) {
    const SpawnPlan plan(start);
    return plan.spawn(pid);
}

int KeptChild::start(const ChildStart& start) {
    const SpawnPlan plan(start);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    Fd ours(ends[0]), theirs(ends[1]);
    int keep[4];
    int count = 0;
    for (int fd : {theirs.fd, start.in, start.out, start.err})
        if (fd >= 0 && std::find(keep, keep + count, fd) == keep + count) keep[count++] = fd;
    std::sort(keep, keep + count);
    rlimit files{};
    const int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                             ? static_cast<int>(files.rlim_cur)
                             : 65536;
    // No signal runs our handlers in the copy before it has its own.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t caller = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper == 0) run_keeper(plan, caller, theirs.fd, keep, count, fd_limit);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (keeper < 0) return fork_error;
    theirs.reset();
    keeper_ = keeper;
    std::swap(channel_.fd, ours.fd);
    // The start's outcome comes at once: the keeper reports it before anything else.
    Report first{};
    size_t got = 0;
    while (got < sizeof first) {
        const ssize_t n = ::read(channel_.fd, reinterpret_cast<char*>(&first) + got, sizeof first - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof first || first.kind != kStarted) {
        reap_keeper();
        return got < sizeof first ? ECHILD : first.value;
    }
    pid_ = first.value;
    ::fcntl(channel_.fd, F_SETFL, O_NONBLOCK);
    return 0;
}

KeptChild::~KeptChild() {
    if (keeper_ < 0) return;
    if (status_) {
        let_go();
    } else {
        end_all();
    }
}

std::optional<int> KeptChild::exited() {
    if (status_ || keeper_ < 0) return status_;
    char buf[256];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(channel_.fd, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    while (pending_.size() >= sizeof(Report)) {
        Report r{};
        std::memcpy(&r, pending_.data(), sizeof r);
        pending_.erase(0, sizeof r);
        if (r.kind == kEnded) {
            status_ = r.value;
            stop_signalled_ = r.stop_signalled != 0;
        }
    }
    if (!status_ && closed) {
        lost_ = true;
        reap_keeper();
    }
    return status_;
}

void KeptChild::end_all() {
    if (keeper_ < 0) return;
    // The keeper stopped reaps nothing, so no pid below it passes to another
    // process meanwhile. Each tree under it is stopped, parents first, looked
    // at again until nothing new shows up, then ended children first, each pid
    // alone; what is orphaned meanwhile comes back under the keeper for the
    // next round.
    ::kill(keeper_, SIGSTOP);
    const uint32_t keeper = static_cast<uint32_t>(keeper_);
    for (int round = 0; round < 100; ++round) {
        std::vector<uint32_t> below;
        for (const win32_apps::ProcessRecord& p : win32_apps::process_tree_snapshot().processes)
            if (p.parent_pid == keeper && p.pid != keeper) below.push_back(p.pid);
        if (below.empty()) break;
        for (uint32_t pid : below) win32_apps::end_process_tree(pid);
    }
    ::kill(keeper_, SIGCONT);
    let_go();  // it reaps what was ended, and exits
}

void KeptChild::let_go() {
    if (keeper_ < 0) return;
    channel_.reset();  // the keeper sees the end and exits
    reap_keeper();
}

void KeptChild::reap_keeper() {
    if (keeper_ < 0) return;
    int status = 0;
    while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
    }
    keeper_ = -1;
    channel_.reset();
}

std::string lost_keeper_text() { return "Lost track of the program: the process that kept it was ended"; }

bool cut_by_stop(KeptChild& child, int status) {
    if (exit_code_of(status) == 0) return false;
    if (interrupt_requested() != InterruptKind::none) return true;
    if (!child.stop_signalled()) return false;
    // The keeper took a stop signal: the same one, sent to the group, reaches
    // us within a moment; sent to the keeper alone, it is none of ours.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (interrupt_requested() != InterruptKind::none) return true;
    }
    return false;
}

void Fd::reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int CapturedOutput::create(Fd& child_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    pipe.reset();
    pipe.fd = ends[0];
    child_end.reset();
    child_end.fd = ends[1];
    fcntl(pipe.fd, F_SETFL, O_NONBLOCK);
    return 0;
}

void CapturedOutput::drain() {
    char buf[65536];
    while (open) {
        const ssize_t n = ::read(pipe.fd, buf, sizeof buf);
        if (n > 0) {
            if (!append_within_bound(data, std::string_view(buf, static_cast<size_t>(n)))) {
                full = true;
                open = false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        open = false;  // the end of the pipe, or an error
    }
}

std::optional<OutputStream> overflowed(const CapturedOutput& out, const CapturedOutput& err) {
    if (out.full) return OutputStream::out;
    if (err.full) return OutputStream::err;
    return std::nullopt;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;  // not a status of an ended child: never taken for success
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    auto remove = [&](const std::string& name) {
        const std::string prefix = name + "=";
        std::erase_if(out, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    };
    for (const std::string& name : drop) remove(name);
    for (const auto& [name, value] : overrides) {
        remove(name);
        out.push_back(name + "=" + value);
    }
    return out;
}

}  // namespace tovak::win32
