#include "backend/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/error.h"

namespace tovak::win32 {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_sigint(int) { g_interrupted = 1; }

class PosixLineReader : public LineReader {
public:
    LineInput read_line(const std::string& prompt) override {
        std::fwrite(prompt.data(), 1, prompt.size(), stdout);
        std::fflush(stdout);

        // Ctrl+C while waiting for a line ends the REPL instead of the process;
        // while a command runs it keeps its usual effect.
        struct sigaction sa {}, old {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: read() returns EINTR
        g_interrupted = 0;
        sigaction(SIGINT, &sa, &old);
        LineInput out = read_buffered();
        sigaction(SIGINT, &old, nullptr);
        return out;
    }

private:
    LineInput read_buffered() {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                LineInput in{LineInput::Status::Line, buf_.substr(0, nl)};
                buf_.erase(0, nl + 1);
                return in;
            }
            if (eof_) {
                if (buf_.empty()) return {LineInput::Status::End, {}};
                LineInput in{LineInput::Status::Line, std::move(buf_)};
                buf_.clear();
                return in;
            }
            char chunk[4096];
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n > 0) {
                buf_.append(chunk, static_cast<size_t>(n));
            } else if (n == 0) {
                eof_ = true;
            } else if (errno == EINTR) {
                if (g_interrupted) {
                    buf_.clear();
                    return {LineInput::Status::Interrupted, {}};
                }
            } else {
                return {LineInput::Status::Failed, std::strerror(errno)};
            }
        }
    }

    std::string buf_;
    bool eof_ = false;
};

}  // namespace

std::unique_ptr<LineReader> open_line_reader() {
    if (fcntl(0, F_GETFD) == -1) throw Error("Standard input is not open");
    return std::make_unique<PosixLineReader>();
}

}  // namespace tovak::win32
