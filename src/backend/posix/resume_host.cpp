// The post-reboot queue's system calls on POSIX systems.
#include "backend/resume_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "backend/posix/os_error.h"
#include "support/error.h"

extern char** environ;

namespace tovak::win32 {

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int v) : fd(v) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Reads what is waiting without blocking; false at the end of the pipe.
bool drain(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The environment with the overrides applied, as NAME=value entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    for (const auto& [name, value] : env) {
        const std::string prefix = name + "=";
        std::erase_if(out, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
        out.push_back(prefix + value);
    }
    return out;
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

TaskProcessResult run_task_process(const std::vector<std::string>& argv_in, const std::string& cwd,
                                   const std::vector<std::pair<std::string, std::string>>& env) {
    TaskProcessResult result;
    if (argv_in.empty() || argv_in[0].empty()) {
        result.start_error = "program not found";
        return result;
    }
    std::vector<std::string> environment = child_environment(env);
    std::optional<std::string> program = find_program(argv_in[0], environment);
    if (!program) {
        result.start_error = "program not found";
        return result;
    }
    std::vector<std::string> owned = argv_in;
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int p1[2], p2[2];
    if (pipe2(p1, O_CLOEXEC) != 0) {
        result.start_error = os_error_text(errno);
        return result;
    }
    Fd out_r(p1[0]), out_w(p1[1]);
    if (pipe2(p2, O_CLOEXEC) != 0) {
        result.start_error = os_error_text(errno);
        return result;
    }
    Fd err_r(p2[0]), err_w(p2[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program->c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        result.start_error = os_error_text(rc);
        return result;
    }
    result.started = true;
    out_w.reset();
    err_w.reset();
    fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
    fcntl(err_r.fd, F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    // Both pipes are drained together until their ends, so the child never
    // blocks on a full one; then the child is reaped.
    while (out_open || err_open) {
        pollfd fds[2] = {{out_open ? out_r.fd : -1, POLLIN, 0}, {err_open ? err_r.fd : -1, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
        if (out_open) out_open = drain(out_r.fd, result.out);
        if (err_open) err_open = drain(err_r.fd, result.err);
        // A grandchild may keep a pipe open after the child is gone: stop then.
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            drain(out_r.fd, result.out);
            drain(err_r.fd, result.err);
            result.exit_code = exit_code_of(status);
            return result;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.started = false;
            result.start_error = os_error_text(errno);
            result.exit_code = -1;
            return result;
        }
    }
    result.exit_code = exit_code_of(status);
    return result;
}

std::optional<int> run_tool_quiet(const std::string&, const std::vector<std::string>&) { return std::nullopt; }

std::optional<std::pair<int, std::string>> run_tool_output(const std::string&, const std::vector<std::string>&) {
    return std::nullopt;
}

char search_path_separator() { return ':'; }

std::optional<std::string> program_file_path() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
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
