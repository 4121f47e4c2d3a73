#include "backend/console.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_ctrl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        g_interrupted = true;
        return TRUE;
    }
    return FALSE;
}

void strip_cr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

class WinLineReader : public LineReader {
public:
    explicit WinLineReader(HANDLE in) : in_(in) {
        DWORD mode = 0;
        console_ = GetConsoleMode(in_, &mode) != 0;
        if (console_)
            SetConsoleMode(in_, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    }

    LineInput read_line(const std::string& prompt) override {
        std::fwrite(prompt.data(), 1, prompt.size(), stdout);
        std::fflush(stdout);
        g_interrupted = false;
        // Ctrl+C at the prompt ends the REPL; during a command it ends the process as usual.
        SetConsoleCtrlHandler(on_ctrl, TRUE);
        LineInput out = console_ ? read_console() : read_file();
        SetConsoleCtrlHandler(on_ctrl, FALSE);
        return out;
    }

private:
    // The console's own line editing (cursor keys, F7 history) in cooked mode.
    LineInput read_console() {
        std::wstring line;
        for (;;) {
            wchar_t chunk[1024];
            DWORD got = 0;
            BOOL ok = ReadConsoleW(in_, chunk, 1024, &got, nullptr);
            if (!ok || got == 0) {
                DWORD err = ok ? 0 : GetLastError();
                // The control handler runs on its own thread: give it a moment.
                for (int i = 0; i < 10 && !g_interrupted; ++i) Sleep(10);
                if (g_interrupted || err == ERROR_OPERATION_ABORTED) return {LineInput::Status::Interrupted, {}};
                if (!ok) return {LineInput::Status::Failed, "ReadConsoleW failed (os error " + std::to_string(err) + ")"};
                return {LineInput::Status::End, {}};
            }
            line.append(chunk, got);
            size_t nl = line.find(L'\n');
            if (nl != std::wstring::npos) {
                line.resize(nl);
                if (!line.empty() && line.back() == L'\r') line.pop_back();
                // Ctrl+Z at the start of a line is the console's end of input.
                if (!line.empty() && line[0] == 0x1A) return {LineInput::Status::End, {}};
                return {LineInput::Status::Line, to_utf8(line)};
            }
        }
    }

    // Redirected input (a pipe or a file): plain UTF-8 lines.
    LineInput read_file() {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                LineInput in{LineInput::Status::Line, buf_.substr(0, nl)};
                buf_.erase(0, nl + 1);
                strip_cr(in.text);
                return in;
            }
            if (eof_) {
                if (buf_.empty()) return {LineInput::Status::End, {}};
                LineInput in{LineInput::Status::Line, std::move(buf_)};
                buf_.clear();
                strip_cr(in.text);
                return in;
            }
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(in_, chunk, sizeof chunk, &got, nullptr)) {
                DWORD err = GetLastError();
                if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
                    eof_ = true;
                    continue;
                }
                if (g_interrupted || err == ERROR_OPERATION_ABORTED) return {LineInput::Status::Interrupted, {}};
                return {LineInput::Status::Failed, "ReadFile failed (os error " + std::to_string(err) + ")"};
            }
            if (got == 0) {
                eof_ = true;
                continue;
            }
            buf_.append(chunk, got);
        }
    }

    HANDLE in_;
    bool console_ = false;
    std::string buf_;
    bool eof_ = false;
};

}  // namespace

std::unique_ptr<LineReader> open_line_reader() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) throw Error("Standard input is not available");
    return std::make_unique<WinLineReader>(in);
}

}  // namespace tovak::win32
