#pragma once
// Line input for the interactive REPL. At a terminal (a console on Windows) the
// line is edited in place: cursor keys, Home and End, Backspace and Delete, and
// Up and Down through the lines given to add_history. Otherwise plain lines are
// read from standard input.
#include <cstddef>
#include <memory>
#include <string>

#include "support/line_edit.h"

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

    // Keeps a line for Up and Down to recall (at most 100, no repeats in a row).
    void add_history(const std::string& line) { history_.add(line); }
    const LineHistory& history() const { return history_; }

protected:
    LineHistory history_;
};

// Read from standard input that is no terminal, a line longer than this ends
// the reading (Failed, "an input line is longer than 64 MB"), instead of the
// line growing without end.
inline constexpr size_t kMaxInputLineBytes = size_t{64} << 20;
inline const char* const kInputLineTooLong = "an input line is longer than 64 MB";

// Throws tovak::Error when standard input cannot be read at all.
std::unique_ptr<LineReader> open_line_reader();

}  // namespace tovak::win32
