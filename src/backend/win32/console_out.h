#pragma once
// Text for a console: it takes characters, not bytes in some code page.
#include <windows.h>

#include <string>

namespace tovak::win32 {

// Whether `h` is a console screen buffer (its mode can be read). Pipes, files
// and the null device are not.
bool is_console(HANDLE h);

// Writes UTF-16 text to a console in pieces it accepts, never splitting a
// surrogate pair. Write errors are ignored.
void write_console_units(HANDLE console, const std::u16string& text);

}  // namespace tovak::win32
