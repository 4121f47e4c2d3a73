#pragma once
// Starting a child process on POSIX systems: the descriptors of its pipes, the
// reading of its output, its exit status and its environment.
#include <string>
#include <utility>
#include <vector>

namespace tovak::win32 {

// A file descriptor closed once, when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int v) : fd(v) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset();
};

// Appends what is waiting on the non-blocking `fd` to `out` without blocking;
// false at the end of the pipe or on an error.
bool drain_pipe(int fd, std::string& out);

// The exit code a wait status stands for: the code of a child that exited,
// 128 + the signal of one that a signal ended, else 1.
int exit_code_of(int status);

// This process's environment as "NAME=value" entries, with the variables named
// in `drop` left out and then `overrides` applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& drop = {});

}  // namespace tovak::win32
