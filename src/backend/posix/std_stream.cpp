#include "backend/std_stream.h"

#include <cstdio>

namespace tovak::win32 {

// A terminal here takes UTF-8 like any other file.
void write_std(StdStream stream, std::string_view text) {
    FILE* file = stream == StdStream::out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace tovak::win32
