#pragma once
// The platform-free part of a terminal line editor: the history that Up and
// Down walk, the line being edited with its cursor, and the slice of it that
// fits on one screen row. The console readers (backend/console.h) feed it keys
// and draw what it shows.
#include <cstddef>
#include <deque>
#include <string>

namespace tovak {

// Lines in the order they were entered: at most `capacity` (the oldest goes
// first), never a blank line, never the newest line again.
class LineHistory {
public:
    explicit LineHistory(size_t capacity = 100) : capacity_(capacity) {}
    void add(const std::string& line);
    const std::deque<std::string>& entries() const { return entries_; }

private:
    size_t capacity_;
    std::deque<std::string> entries_;
};

// Columns a code point takes in a terminal: 0 for combining marks and
// controls, 2 for East Asian wide and full-width characters, else 1.
int char_columns(char32_t c);
// The columns of UTF-8 text.
size_t text_columns(const std::string& text);

// One line being edited against a history.
class LineEditor {
public:
    explicit LineEditor(const LineHistory& history) : history_(history), browse_(history.entries().size()) {}

    void insert(char32_t c);
    void backspace();     // the character before the cursor
    void erase();         // the character under the cursor
    void left();
    void right();
    void home();
    void end();
    void kill_before();   // everything before the cursor
    void kill_after();    // everything from the cursor on
    // An older / newer history line; past the newest comes back the line that
    // was being typed before browsing began.
    void up();
    void down();

    bool empty() const { return line_.empty(); }
    std::string text() const;

    // What one row of `columns` shows after a prompt of `prompt_columns`: a
    // slice of the line around the cursor, split at the cursor, never filling
    // the last column (so the row never wraps).
    struct View {
        std::string before;
        std::string after;
    };
    View view(size_t prompt_columns, size_t columns) const;

private:
    void recall(size_t index);

    const LineHistory& history_;
    std::u32string line_;
    size_t cursor_ = 0;
    size_t browse_;        // history index being shown; entries().size() = the typed line
    std::u32string draft_;  // the typed line, kept while browsing
};

}  // namespace tovak
