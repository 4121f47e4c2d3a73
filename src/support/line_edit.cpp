#include "support/line_edit.h"

#include <algorithm>

#include "support/unicode.h"

namespace tovak {

namespace {

struct ColumnRange {
    char32_t first, last;
};

// Combining marks and zero-width characters.
constexpr ColumnRange kEditZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width blocks, emoji included.
constexpr ColumnRange kEditWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool in(const ColumnRange (&ranges)[N], char32_t c) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](const ColumnRange& r) { return c >= r.first && c <= r.last; });
}

size_t columns_of(const std::u32string& text, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += static_cast<size_t>(char_columns(text[i]));
    return n;
}

std::string utf8_of(const std::u32string& text, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) append_utf8(out, text[i]);
    return out;
}

}  // namespace

void LineHistory::add(const std::string& line) {
    if (is_blank(line)) return;
    if (!entries_.empty() && entries_.back() == line) return;
    entries_.push_back(line);
    while (entries_.size() > capacity_) entries_.pop_front();
}

int char_columns(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if (in(kEditZeroWidth, c)) return 0;
    if (in(kEditWide, c)) return 2;
    return 1;
}

size_t text_columns(const std::string& text) {
    size_t n = 0;
    for (char32_t c : code_points(text)) n += static_cast<size_t>(char_columns(c));
    return n;
}

void LineEditor::insert(char32_t c) {
    line_.insert(line_.begin() + static_cast<ptrdiff_t>(cursor_), c);
    ++cursor_;
}

void LineEditor::backspace() {
    if (cursor_ == 0) return;
    line_.erase(--cursor_, 1);
}

void LineEditor::erase() {
    if (cursor_ < line_.size()) line_.erase(cursor_, 1);
}

void LineEditor::left() {
    if (cursor_ > 0) --cursor_;
}

void LineEditor::right() {
    if (cursor_ < line_.size()) ++cursor_;
}

void LineEditor::home() { cursor_ = 0; }

void LineEditor::end() { cursor_ = line_.size(); }

void LineEditor::kill_before() {
    line_.erase(0, cursor_);
    cursor_ = 0;
}

void LineEditor::kill_after() { line_.erase(cursor_); }

void LineEditor::recall(size_t index) {
    const auto& entries = history_.entries();
    if (browse_ == entries.size()) draft_ = line_;
    browse_ = index;
    line_ = index == entries.size() ? draft_ : code_points(entries[index]);
    cursor_ = line_.size();
}

void LineEditor::up() {
    if (browse_ > 0) recall(browse_ - 1);
}

void LineEditor::down() {
    if (browse_ < history_.entries().size()) recall(browse_ + 1);
}

std::string LineEditor::text() const { return utf8_of(line_, 0, line_.size()); }

LineEditor::View LineEditor::view(size_t prompt_columns, size_t columns) const {
    // Room for the slice, keeping the last column free.
    const size_t room = columns > prompt_columns + 1 ? columns - prompt_columns - 1 : 1;
    if (columns_of(line_, 0, line_.size()) <= room)
        return {utf8_of(line_, 0, cursor_), utf8_of(line_, cursor_, line_.size())};
    // Start as far left as still shows the cursor, then fill to the right.
    size_t start = cursor_;
    size_t used = cursor_ < line_.size() ? static_cast<size_t>(char_columns(line_[cursor_])) : 0;
    while (start > 0 && used + static_cast<size_t>(char_columns(line_[start - 1])) <= room)
        used += static_cast<size_t>(char_columns(line_[--start]));
    size_t stop = cursor_;
    used = columns_of(line_, start, cursor_);
    while (stop < line_.size() && used + static_cast<size_t>(char_columns(line_[stop])) <= room)
        used += static_cast<size_t>(char_columns(line_[stop++]));
    return {utf8_of(line_, start, cursor_), utf8_of(line_, cursor_, stop)};
}

}  // namespace tovak
