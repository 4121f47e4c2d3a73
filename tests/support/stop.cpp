#include "stop.h"

#include <gtest/gtest.h>
#include <signal.h>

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
                        std::chrono::milliseconds ready_limit, std::chrono::milliseconds end_limit) {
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

}  // namespace tovak::test
