#include "backend/console.h"
#include "backend/std_stream.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "backend/win32/console_out.h"
#include "backend/win32/wide.h"
#include "support/error.h"
#include "support/unicode.h"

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
        write_std(StdStream::out, prompt);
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
            size_t nl = buf_.find('\n', scanned_);
            if (nl != std::string::npos) {
                LineInput in{LineInput::Status::Line, buf_.substr(0, nl)};
                buf_.erase(0, nl + 1);
                scanned_ = 0;
                strip_cr(in.text);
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
    size_t scanned_ = 0;  // the bytes of buf_ known to hold no line feed
    bool eof_ = false;
};

// ---- editing in a console ----

void write_console(HANDLE out, const std::string& text) { write_console_units(out, to_utf16(text)); }

// The console's input without line input, echo or Ctrl+C handling while a
// line is read (Ctrl+C arrives as a key); restored on every way out.
class RawConsole {
public:
    explicit RawConsole(HANDLE in) : in_(in) {
        if (!GetConsoleMode(in_, &saved_)) return;
        const DWORD raw = (saved_ & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
                          ENABLE_WINDOW_INPUT;
        active_ = SetConsoleMode(in_, raw) != 0;
    }
    ~RawConsole() {
        if (active_) SetConsoleMode(in_, saved_);
    }
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

private:
    HANDLE in_;
    DWORD saved_ = 0;
    bool active_ = false;
};

class ConsoleLineReader : public LineReader {
public:
    ConsoleLineReader(HANDLE in, HANDLE out) : in_(in), out_(out) {}

    LineInput read_line(const std::string& prompt) override {
        std::fflush(stdout);
        RawConsole raw(in_);
        LineEditor editor(history_);
        write_console(out_, prompt);
        wchar_t high = 0;  // the first half of a surrogate pair
        for (;;) {
            INPUT_RECORD rec;
            DWORD got = 0;
            if (!ReadConsoleInputW(in_, &rec, 1, &got)) {
                const DWORD err = GetLastError();
                write_console(out_, "\r\n");
                return {LineInput::Status::Failed, "ReadConsoleInputW failed (os error " + std::to_string(err) + ")"};
            }
            if (got == 0 || rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& key = rec.Event.KeyEvent;
            const wchar_t ch = key.uChar.UnicodeChar;
            for (WORD n = 0; n < std::max<WORD>(1, key.wRepeatCount); ++n) {
                switch (key.wVirtualKeyCode) {
                    case VK_LEFT: editor.left(); continue;
                    case VK_RIGHT: editor.right(); continue;
                    case VK_UP: editor.up(); continue;
                    case VK_DOWN: editor.down(); continue;
                    case VK_HOME: editor.home(); continue;
                    case VK_END: editor.end(); continue;
                    case VK_DELETE: editor.erase(); continue;
                    case VK_BACK: editor.backspace(); continue;
                    case VK_ESCAPE:
                        editor.end();
                        editor.kill_before();
                        continue;
                    default: break;
                }
                if (ch == L'\r' || ch == L'\n') {
                    finish(prompt, editor);
                    return {LineInput::Status::Line, editor.text()};
                }
                if (ch == 0x03) {
                    finish(prompt, editor);
                    return {LineInput::Status::Interrupted, {}};
                }
                // Ctrl+Z (the console's end of input) or Ctrl+D on an empty line.
                if ((ch == 0x1A || ch == 0x04) && editor.empty()) {
                    write_console(out_, "\r\n");
                    return {LineInput::Status::End, {}};
                }
                if (ch >= 0xD800 && ch <= 0xDBFF) {
                    high = ch;
                } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
                    if (high) editor.insert(0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(ch) - 0xDC00));
                    high = 0;
                } else if (ch >= 0x20 && ch != 0x7F) {
                    editor.insert(ch);
                }
            }
            draw(prompt, editor);
        }
    }

private:
    // Redraws the cursor's row: the prompt, the visible slice, the rest of the
    // row cleared; then the prompt and the part before the cursor again, which
    // leaves the cursor in place whatever the characters' widths.
    void draw(const std::string& prompt, const LineEditor& editor) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(out_, &info)) return;
        const size_t columns = info.dwSize.X > 0 ? static_cast<size_t>(info.dwSize.X) : 80;
        const LineEditor::View v = editor.view(text_columns(prompt), columns);
        const COORD row{0, info.dwCursorPosition.Y};
        SetConsoleCursorPosition(out_, row);
        write_console(out_, prompt + v.before + v.after);
        if (GetConsoleScreenBufferInfo(out_, &info) && info.dwCursorPosition.X < info.dwSize.X) {
            DWORD cleared = 0;
            FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                                        info.dwCursorPosition, &cleared);
        }
        SetConsoleCursorPosition(out_, row);
        write_console(out_, prompt + v.before);
    }

    void finish(const std::string& prompt, LineEditor& editor) {
        editor.end();
        draw(prompt, editor);
        write_console(out_, "\r\n");
    }

    HANDLE in_;
    HANDLE out_;
};

}  // namespace

std::unique_ptr<LineReader> open_line_reader() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) throw Error("Standard input is not available");
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Editing needs a console on both sides: its keys in, its cells out.
    if (GetConsoleMode(in, &mode) && out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode))
        return std::make_unique<ConsoleLineReader>(in, out);
    return std::make_unique<WinLineReader>(in);
}

}  // namespace tovak::win32
