#include "backend/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/unicode.h"

namespace tovak::win32 {

namespace {

// A /proc file of one read's size (a process's stat line); empty when unreadable.
std::string read_small(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[1024];
    std::string out;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// The process name as `ps` shows it (comm, which a program may retitle); the
// kernel cuts it to 15 bytes, so a cut name is completed from the executable.
std::string process_name(const std::string& dir, const std::string& comm) {
    if (comm.size() < 15) return comm;
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n <= 0) return comm;
    std::string exe(buf, static_cast<size_t>(n));
    exe = exe.substr(exe.find_last_of('/') + 1);
    return exe.rfind(comm, 0) == 0 ? exe : comm;
}

struct StatEntry {
    ProcessEntry entry;
    char state = '?';  // 'R', 'S', ... 'Z' for a zombie
};

std::optional<StatEntry> read_stat(uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::string stat = read_small(dir + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // After the name: " S 1234 ...", the state then the parent's id.
    const char* rest = stat.c_str() + close + 1;
    char* end = nullptr;
    while (*rest == ' ') ++rest;
    if (*rest == '\0') return std::nullopt;
    const char state = *rest;
    while (*rest != '\0' && *rest != ' ') ++rest;
    const unsigned long ppid = std::strtoul(rest, &end, 10);
    if (end == rest) return std::nullopt;
    StatEntry s;
    s.state = state;
    s.entry.pid = pid;
    s.entry.parent_pid = static_cast<uint32_t>(ppid);
    s.entry.exe_name = utf8_lossy(process_name(dir, stat.substr(open + 1, close - open - 1)));
    return s;
}

std::optional<ProcessEntry> read_entry(uint32_t pid) {
    std::optional<StatEntry> s = read_stat(pid);
    if (!s) return std::nullopt;
    return std::move(s->entry);
}

}  // namespace

std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != '\0' || e->d_name[0] == '\0') continue;
        // A zombie has ended and only waits for its parent to collect its exit
        // status: it runs no more, as on Windows, where an ended process is not listed.
        std::optional<StatEntry> s = read_stat(static_cast<uint32_t>(pid));
        if (s && s->state != 'Z') out.push_back(std::move(s->entry));
    }
    closedir(d);
    return out;
}

std::vector<ProcessEntry> process_ancestry(uint32_t pid, size_t limit) {
    std::vector<ProcessEntry> out;
    while (out.size() < limit) {
        auto p = read_entry(pid);
        if (!p) break;
        const uint32_t parent = p->parent_pid;
        const bool last = parent == p->pid || parent == 0;
        out.push_back(std::move(*p));
        if (last) break;
        pid = parent;
    }
    return out;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

}  // namespace tovak::win32
