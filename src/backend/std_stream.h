#pragma once
// Text on standard output and standard error.
#include <string>
#include <string_view>

namespace tovak::win32 {

enum class StdStream { out, err };

// Writes UTF-8 text to standard output or error and flushes it. A console is
// given the text as characters (wide-character output), which it shows right
// whatever its code page; a pipe, a file or the null device gets the UTF-8
// bytes unchanged. Write errors are ignored.
void write_std(StdStream stream, std::string_view text);

// A notice for the person at the terminal that does not change a command's
// result: one line "Warning: {text}" on standard error, whatever the output form.
inline void warn(std::string_view text) { write_std(StdStream::err, "Warning: " + std::string(text) + "\n"); }

}  // namespace tovak::win32
