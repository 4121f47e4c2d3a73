#include "stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "text.h"

namespace tovak::test {

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGKILL: return "SIGKILL";
        default: return "signal";
    }
}

const char* stop_to_name(StopTo to) { return to == StopTo::pid ? "to its pid" : "to its group"; }

ProcessResult stop_when(Subprocess& command, const std::function<bool()>& ready, int signal, StopTo to,
                        std::chrono::milliseconds ready_limit, std::chrono::milliseconds end_limit,
                        const std::function<void()>& after_signal) {
    if (!wait_until(ready_limit, [&] { return !command.running() || ready(); }) || !command.running()) {
        ProcessResult r = command.wait(1s);
        ADD_FAILURE() << "the command never got midway\n" << describe(r);
        return r;
    }
    if (to == StopTo::pid) {
        ::kill(command.pid(), signal);
    } else {
        command.kill(signal);
    }
    if (after_signal) after_signal();
    return command.wait(end_limit);
}

nlohmann::json one_document(const std::string& out) {
    try {
        // Strict: anything but white space after the first document throws.
        return nlohmann::json::parse(normalize_crlf(out));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not one JSON document (" << e.what() << "):\n" << out;
        return nullptr;
    }
}

void run_stop_cases(const std::vector<StopCase>& cases, const StartCommand& start, std::chrono::milliseconds limit) {
    // Marks the processes of one stopped command: it and all it started inherit it.
    const std::string mark_name = "TOVAK_TEST_STOP_MARK";
    for (size_t i = 0; i < cases.size(); ++i) {
        const StopCase& c = cases[i];
        SCOPED_TRACE(c.name + ", " + signal_name(c.signal) + " " + stop_to_name(c.to));
        if (c.setup) c.setup();
        const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(i);
        std::unique_ptr<Subprocess> p = start(c.args, merge_env(c.env, {{mark_name, mark}}));
        const ProcessResult r = stop_when(*p, c.midway, c.signal, c.to, limit, limit, [&] {
            if (c.after_signal) c.after_signal(p->pid());
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
        EXPECT_EQ(r.term_signal, c.ended_outright ? c.signal : 0) << describe(r);
        // Ended outright, it may have printed nothing at all: no document, null.
        const bool silent = c.ended_outright && normalize_crlf(r.out).empty();
        const nlohmann::json document = silent ? nlohmann::json() : one_document(r.out);
        if (c.expect) c.expect(document);
        std::vector<long> left;
        EXPECT_TRUE(wait_until(10s, [&] { return (left = processes_with_env(mark_name + "=" + mark)).empty(); }))
            << "left running: " << nlohmann::json(left).dump();
        for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

void expect_interrupted(const nlohmann::json& document) {
    EXPECT_EQ(document.value("ok", true), false) << document.dump(1);
    EXPECT_EQ(document.value("error", ""), "Interrupted") << document.dump(1);
}

std::vector<long> processes_with_env(const std::string& entry) {
    namespace fs = std::filesystem;
    std::vector<long> out;
    std::error_code ec;
    const std::string wanted = std::string("\0", 1) + entry + std::string("\0", 1);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(e.path() / "environ", std::ios::binary);
        const std::string environ = std::string("\0", 1) +
                                    std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (environ.find(wanted) == std::string::npos) continue;
        const long pid = std::stol(name);
        if (process_running(pid)) out.push_back(pid);
    }
    return out;
}

bool signal_taken(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool pending = false;
    // Pending for a thread of its own (SigPnd) or for the whole process (ShdPnd).
    while (std::getline(status, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending = pending || ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1);
    return !pending;
}

HeldLock::HeldLock(const std::filesystem::path& file) : lock_path_(file.string() + ".lock") {}

HeldLock::~HeldLock() { release(); }

void HeldLock::hold() {
    release();
    std::filesystem::create_directories(std::filesystem::path(lock_path_).parent_path());
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd_, 0) << lock_path_;
    ASSERT_EQ(::flock(fd_, LOCK_EX), 0) << lock_path_;
}

void HeldLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HeldLock::waited_for() const {
    // A waiter is a "->" line of /proc/locks on the lock file's inode.
    struct stat st {};
    if (::stat(lock_path_.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::string line;
    while (std::getline(locks, line))
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

}  // namespace tovak::test
