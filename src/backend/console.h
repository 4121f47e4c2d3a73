#pragma once
// Line input for the interactive REPL: the console's own line editing on
// Windows, plain line reading from standard input otherwise.
#include <memory>
#include <string>

namespace tovak::win32 {

struct LineInput {
    enum class Status { Line, End, Interrupted, Failed };
    Status status = Status::End;
    std::string text;   // the line without its line end (Line), or the error text (Failed)
};

class LineReader {
public:
    virtual ~LineReader() = default;
    // Writes the prompt to standard output and reads one line. Ctrl+C at the
    // prompt gives Interrupted; end of input gives End.
    virtual LineInput read_line(const std::string& prompt) = 0;
};

// Throws tovak::Error when standard input cannot be read at all.
std::unique_ptr<LineReader> open_line_reader();

}  // namespace tovak::win32
