#include "backend/console.h"
#include "backend/std_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_sigint(int) { g_interrupted = 1; }

class PosixLineReader : public LineReader {
public:
    LineInput read_line(const std::string& prompt) override {
        write_std(StdStream::out, prompt);

        // Ctrl+C while waiting for a line ends the REPL instead of the process,
        // and so do SIGTERM and SIGHUP (the terminal closing); while a command
        // runs they keep the effect the program gives them.
        struct sigaction sa {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: read() returns EINTR
        g_interrupted = 0;
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        struct sigaction old[3] {};
        for (int i = 0; i < 3; ++i) {
            sigaction(signals[i], nullptr, &old[i]);
            if (signals[i] == SIGINT || old[i].sa_handler != SIG_IGN) sigaction(signals[i], &sa, nullptr);
        }
        LineInput out = read_buffered();
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &old[i], nullptr);
        return out;
    }

private:
    LineInput read_buffered() {
        for (;;) {
            size_t nl = buf_.find('\n', scanned_);
            if (nl != std::string::npos) {
                LineInput in{LineInput::Status::Line, buf_.substr(0, nl)};
                buf_.erase(0, nl + 1);
                scanned_ = 0;
                return in;
            }
            scanned_ = buf_.size();  // the next search starts at the new bytes
            if (buf_.size() > kMaxInputLineBytes) {
                std::string().swap(buf_);
                scanned_ = 0;
                return {LineInput::Status::Failed, kInputLineTooLong};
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
    size_t scanned_ = 0;  // the bytes of buf_ known to hold no line feed
    bool eof_ = false;
};

// ---- editing at a terminal ----

void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

size_t terminal_columns() {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// The terminal without line buffering, echo or signal keys while a line is
// read; restored on every way out. Keys typed ahead are kept, not flushed.
class RawMode {
public:
    RawMode() {
        if (tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(0, TCSADRAIN, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(0, TCSADRAIN, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

enum class Key { Text, Enter, Interrupt, EndOfInput, Backspace, Delete, Left, Right, Up, Down, Home, End, KillBefore,
                 KillAfter, Ignore, ReadError };

struct KeyPress {
    Key key = Key::Ignore;
    char32_t ch = 0;
};

class TtyLineReader : public LineReader {
public:
    LineInput read_line(const std::string& prompt) override {
        std::fflush(stdout);
        RawMode raw;
        LineEditor editor(history_);
        write_all(prompt);
        for (;;) {
            const KeyPress k = next_key();
            switch (k.key) {
                case Key::Text: editor.insert(k.ch); break;
                case Key::Backspace: editor.backspace(); break;
                case Key::Delete: editor.erase(); break;
                case Key::Left: editor.left(); break;
                case Key::Right: editor.right(); break;
                case Key::Up: editor.up(); break;
                case Key::Down: editor.down(); break;
                case Key::Home: editor.home(); break;
                case Key::End: editor.end(); break;
                case Key::KillBefore: editor.kill_before(); break;
                case Key::KillAfter: editor.kill_after(); break;
                case Key::Ignore: continue;
                case Key::EndOfInput:
                    if (!editor.empty()) {
                        editor.erase();  // Ctrl+D inside a line deletes, as in other shells
                        break;
                    }
                    write_all("\r\n");
                    return {LineInput::Status::End, {}};
                case Key::Interrupt:
                    finish(prompt, editor);
                    return {LineInput::Status::Interrupted, {}};
                case Key::Enter:
                    finish(prompt, editor);
                    return {LineInput::Status::Line, editor.text()};
                case Key::ReadError:
                    write_all("\r\n");
                    return {LineInput::Status::Failed, std::strerror(errno)};
            }
            draw(prompt, editor);
        }
    }

private:
    // Redraws the row: the prompt, the visible slice, the rest of the row
    // cleared; then the prompt and the part before the cursor again, which
    // leaves the cursor in place whatever the characters' widths.
    static void draw(const std::string& prompt, const LineEditor& editor) {
        const LineEditor::View v = editor.view(text_columns(prompt), terminal_columns());
        write_all("\r" + prompt + v.before + v.after + "\x1b[K\r" + prompt + v.before);
    }

    static void finish(const std::string& prompt, LineEditor& editor) {
        editor.end();
        draw(prompt, editor);
        write_all("\r\n");
    }

    // One byte, -1 at end of input, -2 on a read error.
    static int next_byte() {
        for (;;) {
            unsigned char b = 0;
            const ssize_t n = ::read(0, &b, 1);
            if (n == 1) return b;
            if (n == 0) return -1;
            if (errno != EINTR) return -2;
        }
    }

    // Whether another byte arrives within a moment (the rest of an escape sequence).
    static bool more_soon() {
        pollfd p{0, POLLIN, 0};
        return poll(&p, 1, 50) == 1;
    }

    KeyPress next_key() {
        const int b = next_byte();
        if (b == -1) return {Key::EndOfInput};
        if (b == -2) return {Key::ReadError};
        switch (b) {
            case '\r':
            case '\n': return {Key::Enter};
            case 0x03: return {Key::Interrupt};
            case 0x04: return {Key::EndOfInput};
            case 0x01: return {Key::Home};
            case 0x05: return {Key::End};
            case 0x02: return {Key::Left};
            case 0x06: return {Key::Right};
            case 0x10: return {Key::Up};
            case 0x0E: return {Key::Down};
            case 0x15: return {Key::KillBefore};
            case 0x0B: return {Key::KillAfter};
            case 0x08:
            case 0x7F: return {Key::Backspace};
            case 0x1B: return escape_sequence();
            default: break;
        }
        if (b < 0x20) return {Key::Ignore};
        if (b < 0x80) return {Key::Text, static_cast<char32_t>(b)};
        // A UTF-8 sequence: the lead byte tells how many bytes follow.
        const int follow = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        std::string bytes(1, static_cast<char>(b));
        for (int i = 0; i < follow; ++i) {
            const int c = next_byte();
            if (c < 0) break;
            bytes += static_cast<char>(c);
        }
        const std::u32string cps = code_points(bytes);
        return {Key::Text, cps.empty() ? U'\uFFFD' : cps.front()};
    }

    // ESC [ ... or ESC O ...: cursor keys, Home, End and Delete; anything else is ignored.
    KeyPress escape_sequence() {
        if (!more_soon()) return {Key::Ignore};
        const int intro = next_byte();
        if (intro != '[' && intro != 'O') return {Key::Ignore};
        std::string params;
        for (;;) {
            const int c = next_byte();
            if (c < 0) return {Key::Ignore};
            if (c >= 0x40 && c <= 0x7E) {
                switch (c) {
                    case 'A': return {Key::Up};
                    case 'B': return {Key::Down};
                    case 'C': return {Key::Right};
                    case 'D': return {Key::Left};
                    case 'H': return {Key::Home};
                    case 'F': return {Key::End};
                    case '~':
                        if (params == "1" || params == "7") return {Key::Home};
                        if (params == "4" || params == "8") return {Key::End};
                        if (params == "3") return {Key::Delete};
                        return {Key::Ignore};
                    default: return {Key::Ignore};
                }
            }
            params += static_cast<char>(c);
        }
    }
};

}  // namespace

std::unique_ptr<LineReader> open_line_reader() {
    if (fcntl(0, F_GETFD) == -1) throw Error("Standard input is not open");
    if (isatty(0) && isatty(1)) return std::make_unique<TtyLineReader>();
    return std::make_unique<PosixLineReader>();
}

}  // namespace tovak::win32
