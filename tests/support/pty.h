#pragma once
// A program on a pseudo-terminal, as a person at a terminal runs it: keys go
// in as the bytes a terminal sends, and everything it draws comes back.
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace tovak::test {

using namespace std::chrono_literals;

class PtyProcess {
public:
    // argv[0] is looked up on PATH; the terminal is 80 columns by 24 rows.
    PtyProcess(const std::vector<std::string>& argv, const EnvOverrides& env = {}, const std::string& cwd = {});
    ~PtyProcess();  // kills the program if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    void type(const std::string& bytes);
    // Waits until `text` occurs at or after `from` in the output; returns the
    // position just after it, or std::string::npos on time-out.
    size_t wait_for(const std::string& text, size_t from = 0, std::chrono::milliseconds timeout = 20s);
    std::string output();
    // The exit code once the program ended; -1 on time-out (then it is killed).
    int wait(std::chrono::milliseconds timeout = 20s);

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::mutex mu_;
    std::string out_;
    std::thread reader_;
};

}  // namespace tovak::test
