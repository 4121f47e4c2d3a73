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

// A waited program started under a keeper: a forked copy of this process that
// starts it, becomes the subreaper of everything below it (a process whose
// parent exits comes back to the keeper rather than to init), reaps those
// while the program runs, and reports the program's pid and exit through a
// socket only the two hold. A stop can so end all the program started, a
// daemon that left its session included; a program that ends on its own lets
// go of what it started: the keeper exits and hands it to init. The keeper
// takes the stop signals without ending (it notes them, see
// stop_signalled()), so that a Ctrl-C to the whole group never leaves the
// program's tree without its keeper. It ends with the thread that started it
// (which therefore also ends it): when that one goes first, as when this
// program is ended outright, what the keeper held runs on.
class KeptChild {
public:
    KeptChild() = default;
    // Ends what still runs (a program that never reported its end, with all
    // it started); lets go of the rest.
    ~KeptChild();
    KeptChild(const KeptChild&) = delete;
    KeptChild& operator=(const KeptChild&) = delete;

    // Starts the program under a keeper of its own; 0 on success, else the
    // error code (errno) of the start.
    int start(const ChildStart& start);
    // The program's own pid.
    pid_t pid() const { return pid_; }
    // Readable when the keeper reports: for a poll.
    int report_fd() const { return channel_.fd; }
    // Takes what the keeper reported, without blocking: the program's wait
    // status once it has ended.
    std::optional<int> exited();
    // The keeper went away (killed) before the program's end was reported:
    // it can no longer be waited for, nor what it started told apart.
    bool lost() const { return lost_; }
    // A stop signal (SIGINT, SIGTERM, SIGHUP) reached the keeper before the
    // program ended: it was sent to the group the keeper shares with us.
    bool stop_signalled() const { return stop_signalled_; }
    // Ends the program, when it runs, and everything below the keeper, whose
    // pids are stopped first and ended one by one; then the keeper.
    void end_all();
    // Lets the keeper exit: what the program left running lives on.
    void let_go();

private:
    void reap_keeper();

    pid_t keeper_ = -1;
    pid_t pid_ = -1;
    Fd channel_;
    std::string pending_;  // a report read in part
    std::optional<int> status_;
    bool lost_ = false;
    bool stop_signalled_ = false;
};

// Why a kept program can no longer be waited for (KeptChild::lost).
std::string lost_keeper_text();

// Whether a program that ended with `status` was cut short by a stop request:
// it failed, and a request has come (or, when its keeper took a stop signal,
// comes within a moment: the same signal to our group is on its way to us).
bool cut_by_stop(KeptChild& child, int status);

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

// The exit code a wait status stands for: the code of a child that exited,
// 128 + the signal of one that a signal ended, else 1.
int exit_code_of(int status);

// This process's environment as "NAME=value" entries, with the variables named
// in `drop` left out and then `overrides` applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                           const std::vector<std::string>& drop = {});

}  // namespace tovak::win32
