#include "pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tovak::test {

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const EnvOverrides& env, const std::string& cwd) {
    if (argv.empty()) throw std::invalid_argument("PtyProcess: empty argv");
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    const std::string slave = ::ptsname(master_);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &ws);

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::setsid();  // a session of its own, so the terminal becomes its controlling one
        const int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0) ::_exit(127);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (fd > 2) ::close(fd);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                out_.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;  // EIO once no process holds the terminal any more
            }
        }
    });
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    // Closing our side ends the reader's read.
    if (master_ >= 0) ::close(master_);
    if (reader_.joinable()) reader_.join();
}

void PtyProcess::type(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) return;
    }
}

size_t PtyProcess::wait_for(const std::string& text, size_t from, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            const size_t at = out_.find(text, from);
            if (at != std::string::npos) return at + text.size();
        }
        if (std::chrono::steady_clock::now() >= end) return std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
}

std::string PtyProcess::output() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
}

int PtyProcess::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace tovak::test
