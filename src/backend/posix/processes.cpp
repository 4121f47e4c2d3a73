// The process table from /proc, and ending processes with SIGKILL.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/processes.h"

namespace tovak::win32_apps {

namespace {

std::string read_first_line(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

bool read_record(uint32_t pid, ProcessRecord& r, long page_size) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = read_first_line(dir + "/stat");
    // The name is in parentheses and may hold spaces or parentheses itself.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> f;  // fields from the state (field 3) on
    while (rest >> field) f.push_back(field);
    // A zombie has ended and only waits for its parent to collect it: not
    // listed, as on Windows, where an ended process leaves the table.
    if (f.size() < 22 || f[0] == "Z") return false;
    r.pid = pid;
    r.parent_pid = static_cast<uint32_t>(std::stoul(f[1]));
    r.cpu_time = std::stoull(f[11]) + std::stoull(f[12]);  // utime + stime, clock ticks
    r.start_time = std::stoull(f[19]);
    r.working_set_bytes = std::stoull(f[21]) * static_cast<uint64_t>(page_size);  // rss pages
    r.name = read_first_line(dir + "/comm");
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n > 0) r.exe.assign(buf, static_cast<size_t>(n));
    return true;
}

// The parent and start time alone, from one read of the stat line.
bool read_tree_record(uint32_t pid, ProcessRecord& r) {
    char path[32], buf[1024];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ') return false;
    const char* state = close + 2;
    if (*state == 'Z') return false;  // ended, waiting for its parent
    // From the state (field 3): the parent is field 4, the start time field 22.
    const char* at = state;
    unsigned long long fields[20] = {};
    for (int i = 0; i < 20; ++i) {
        at = std::strchr(at, ' ');
        if (!at) return false;
        ++at;
        fields[i] = std::strtoull(at, nullptr, 10);
    }
    r.pid = pid;
    r.parent_pid = static_cast<uint32_t>(fields[0]);
    r.start_time = fields[18];
    return true;
}

ProcessSnapshot read_snapshot(bool details) {
    ProcessSnapshot snap;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    snap.processor_count = cpus > 0 ? static_cast<uint32_t>(cpus) : 1;
    if (details) {
        std::istringstream cpu(read_first_line("/proc/stat"));
        std::string label;
        cpu >> label;
        uint64_t v = 0, total = 0;
        for (int i = 0; i < 8 && (cpu >> v); ++i) total += v;  // user nice system idle iowait irq softirq steal
        snap.system_time = total;
    }
    long page = sysconf(_SC_PAGESIZE);
    DIR* d = opendir("/proc");
    if (!d) return snap;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) continue;
        ProcessRecord r;
        try {
            const bool read = details ? read_record(static_cast<uint32_t>(pid), r, page > 0 ? page : 4096)
                                      : read_tree_record(static_cast<uint32_t>(pid), r);
            if (read) snap.processes.push_back(std::move(r));
        } catch (const std::exception&) {
            // A process that ended while it was read.
        }
    }
    closedir(d);
    return snap;
}

bool alive(uint32_t pid) {
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
    // A zombie has ended; only its parent's wait is missing.
    std::string stat = read_first_line("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace

ProcessSnapshot process_snapshot() { return read_snapshot(true); }

ProcessSnapshot process_tree_snapshot() { return read_snapshot(false); }

// A stopped process keeps its pid until it ends, so nothing needs holding here.
struct SuspendedProcesses::Held {};

SuspendedProcesses::SuspendedProcesses() : held_(std::make_unique<Held>()) {}
SuspendedProcesses::~SuspendedProcesses() = default;

// A pid cannot be held here; the kill goes on by pid as before.
PidHold SuspendedProcesses::hold(uint32_t, uint64_t) { return PidHold::unheld; }

bool SuspendedProcesses::suspend(uint32_t pid) { return kill(static_cast<pid_t>(pid), SIGSTOP) == 0; }

void SuspendedProcesses::resume(uint32_t pid) { kill(static_cast<pid_t>(pid), SIGCONT); }

bool SuspendedProcesses::terminate(uint32_t pid) { return terminate_pid(pid); }

bool SuspendedProcesses::terminate_directly(uint32_t pid) { return terminate_pid(pid); }

bool terminate_pid(uint32_t pid) {
    if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) return false;
    for (int i = 0; i < 50 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace tovak::win32_apps
