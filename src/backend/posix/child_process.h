#pragma once
// Starting a child process on POSIX systems: the descriptors of its pipes, the
// reading of its output, its exit status and its environment.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/child_output.h"

namespace tovak::win32 {

// What a child is started with. Its standard streams are the descriptors `in`,
// `out` and `err`, -1 giving it the null device; every other descriptor of this
// process is closed in it, so that nothing else we hold (such as a pipe our own
// caller reads, passed to us without close-on-exec) stays open in a program
// that may outlive us.
struct ChildStart {
    std::string program{};          // a path; with `search`, a name looked up on PATH
    std::vector<std::string> args{};  // the arguments after the program
    bool search = false;
    const std::vector<std::string>* environment = nullptr;  // "NAME=value" entries; null: ours
    std::string cwd{};                                       // empty: ours
    int in = -1;
    int out = -1;
    int err = -1;
    enum class Group { ours, own, session } group = Group::ours;  // a process group or session of its own
};

// Starts the child and sets `pid`; 0 on success, else the error code (errno).
int start_child(const ChildStart& start, pid_t& pid);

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

// One output stream of a child, captured through a pipe whose read end is
// ours and non-blocking, and held in memory up to kMaxChildOutputBytes.
struct CapturedOutput {
    Fd pipe;
    std::string data;
    bool open = true;   // still read: neither at its end (or a read error) nor past the bound
    bool full = false;  // the child wrote past the bound: `data` holds the bound's worth, the rest is not read

    // Makes the pipe and returns the child's end in `child_end` (close-on-exec,
    // as start_child dups it); 0 on success, else the error code (errno).
    int create(Fd& child_end);
    // Reads what is waiting now, without blocking.
    void drain();
};

// The stream of the two that passed the bound, standard output first; none
// while both are within it.
std::optional<OutputStream> overflowed(const CapturedOutput& out, const CapturedOutput& err);

// Ends the child and every process below it (found in the process table), so
// that nothing it started runs on unseen or holds its pipes open. Its exit is
// left for the caller to reap.
void end_child_tree(pid_t pid);

// The exit code a wait status stands for: the code of a child that exited,
// 128 + the signal of one that a signal ended, else 1.
int exit_code_of(int status);

// This process's environment as "NAME=value" entries, with the variables named
// in `drop` left out and then `overrides` applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& drop = {});

}  // namespace tovak::win32
