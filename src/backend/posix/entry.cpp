#include "backend/entry.h"

#include <signal.h>

namespace tovak::win32 {

namespace {

void ignore_signal(int) {}

}  // namespace

std::vector<std::string> program_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void init_stdio() {
    // A reader that closes its end of standard output must not end the run
    // before the audit record and the session are written: the write fails
    // instead. A handler (unlike SIG_IGN) is reset to the default in the
    // programs this one starts.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void keep_caller_descriptors_from_children() {}

}  // namespace tovak::win32
