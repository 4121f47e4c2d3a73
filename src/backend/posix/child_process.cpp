#include "backend/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

int start_child(const ChildStart& start, pid_t& pid) {
    std::vector<std::string> owned{start.program};
    owned.insert(owned.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv = pointers(owned);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (start.environment) {
        environment = *start.environment;
        envp = pointers(environment);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int streams[3] = {start.in, start.out, start.err};
    for (int slot = 0; slot < 3; ++slot) {
        if (streams[slot] < 0)
            posix_spawn_file_actions_addopen(&fa, slot, "/dev/null", slot == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (streams[slot] != slot)
            posix_spawn_file_actions_adddup2(&fa, streams[slot], slot);
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, start.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (start.group == ChildStart::Group::session) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    } else if (start.group == ChildStart::Group::own) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    char** env = start.environment ? envp.data() : environ;
    const int rc = start.search ? posix_spawnp(&pid, start.program.c_str(), &fa, &attr, argv.data(), env)
                                : posix_spawn(&pid, start.program.c_str(), &fa, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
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

void end_child_tree(pid_t pid) {
    win32_apps::end_process_tree(static_cast<uint32_t>(pid));
    kill(pid, SIGKILL);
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
