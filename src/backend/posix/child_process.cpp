#include "backend/posix/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tovak::win32 {

void Fd::reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool drain_pipe(int fd, std::string& out) {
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
