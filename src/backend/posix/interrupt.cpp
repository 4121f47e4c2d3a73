// SIGINT, SIGTERM and SIGHUP: the handler only notes the request and writes a
// byte to a pipe (all it may do in a signal handler); a thread of its own reads
// the pipe and does the rest.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "backend/interrupt.h"

namespace tovak::win32 {

namespace {

int g_request_pipe[2] = {-1, -1};

void on_stop_signal(int signal) {
    const int saved = errno;
    interrupt_detail::note_request(signal == SIGINT ? InterruptKind::interrupt : InterruptKind::terminate);
    const char byte = 1;
    (void)!::write(g_request_pipe[1], &byte, 1);
    errno = saved;
}

void answer_requests() {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(g_request_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        interrupt_detail::answer_request();
    }
}

}  // namespace

void install_interrupt_handlers() {
    if (g_request_pipe[0] >= 0 || ::pipe2(g_request_pipe, O_CLOEXEC) != 0) return;
    // A burst of signals must never block the handler: extra bytes are dropped.
    ::fcntl(g_request_pipe[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(answer_requests).detach();
    } catch (const std::exception&) {
        return;  // the signals keep their usual effect
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    // Calls under way go on; the waits that matter poll with short timeouts.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        // Started with it ignored (in the background, under nohup): it stays so.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

namespace interrupt_detail {

void end_process_now(int code) { ::_exit(code); }

void forget_request() {}

}  // namespace interrupt_detail

}  // namespace tovak::win32
