#pragma once
// Under Wine a program started from this one is forked from this process and
// keeps its Unix descriptors whatever Windows handles it is given: standard
// error always (Wine puts only standard input and output in place from the
// handles), and every descriptor our own caller passed without close-on-exec.
// A caller reading our output through a pipe would then wait for that program
// to end. On Windows this does nothing; keep_caller_descriptors_from_children
// (backend/entry.h) marks the caller's descriptors from 3 on close-on-exec.
#include <mutex>

namespace tovak::win32 {

// While it lives, this process's Unix standard error is the null device, so
// that a program started meanwhile inherits that instead of our caller's. This
// process writes through its Windows standard error handle, which stays as it
// is. Starts under the guard take turns.
class ChildStderrGuard {
public:
    ChildStderrGuard();
    ~ChildStderrGuard();
    ChildStderrGuard(const ChildStderrGuard&) = delete;
    ChildStderrGuard& operator=(const ChildStderrGuard&) = delete;

private:
    std::unique_lock<std::mutex> turn_;
    long long saved_ = -1;  // our standard error, moved aside; -1 when it was closed or nothing was done
    bool swapped_ = false;
};

}  // namespace tovak::win32
