#include "backend/std_stream.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "backend/win32/console_out.h"
#include "support/unicode.h"

namespace tovak::win32 {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void write_console_units(HANDLE console, const std::u16string& text) {
    constexpr size_t kPiece = 8192;
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(kPiece, text.size() - at);
        if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) --n;
        DWORD done = 0;
        if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data() + at), static_cast<DWORD>(n), &done,
                           nullptr) ||
            done == 0)
            return;
        at += done;
    }
}

void write_std(StdStream stream, std::string_view text) {
    FILE* file = stream == StdStream::out ? stdout : stderr;
    HANDLE h = GetStdHandle(stream == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (is_console(h)) {
        std::fflush(file);  // whatever the C library still holds goes first
        write_console_units(h, to_utf16(text));
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace tovak::win32
