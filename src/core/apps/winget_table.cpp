#include "core/apps/winget_table.h"

#include <algorithm>
#include <optional>

#include "support/unicode.h"

namespace tovak::apps {

namespace {

// A line as winget drew it: its characters and the terminal column each begins at.
struct DrawnLine {
    std::u32string chars;
    std::vector<size_t> columns;

    explicit DrawnLine(std::string_view text) : chars(code_points_bytewise(text)) {
        size_t at = 0;
        for (char32_t c : chars) {
            columns.push_back(at);
            at += static_cast<size_t>(display_width(c));
        }
    }
    // True when a visible character covers terminal column `col`.
    bool covers(size_t col) const {
        for (size_t i = 0; i < chars.size(); ++i) {
            const size_t width = static_cast<size_t>(display_width(chars[i]));
            if (columns[i] <= col && col < columns[i] + std::max<size_t>(width, 1)) return !is_white_space(chars[i]);
            if (columns[i] > col) break;
        }
        return false;
    }
    // The terminal column just after the last visible character (0 when there is none).
    size_t visible_end() const {
        for (size_t i = chars.size(); i-- > 0;)
            if (!is_white_space(chars[i])) return columns[i] + std::max<size_t>(display_width(chars[i]), 1);
        return 0;
    }
};

struct HeaderCell {
    std::string text;
    size_t start = 0;  // terminal column of its first character
    size_t end = 0;    // terminal column just after its last character
};

struct Column {
    std::string key;
    size_t start = 0;
};

// The end of the terminal escape sequence that starts at `i` (an ESC): a
// control sequence (ESC [ ... final byte), an operating-system command
// (ESC ] ... BEL or ESC and a backslash) or a two-character escape (ESC, intermediates, final).
size_t escape_end(std::string_view s, size_t i) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '[') {
        for (++j; j < s.size(); ++j)
            if (s[j] >= 0x40 && s[j] <= 0x7E) return j + 1;
        return j;
    }
    if (j < s.size() && s[j] == ']') {
        for (++j; j < s.size(); ++j) {
            if (s[j] == '\a') return j + 1;
            if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
        }
        return j;
    }
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    return j < s.size() ? j + 1 : j;
}

// A line as the terminal shows it: escape sequences (colours, cursor and
// erase commands that winget may write) and other control characters take
// no column, so they are dropped before anything is measured.
std::string without_controls(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0x1B) {
            i = escape_end(line, i);
        } else {
            if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\r') out.push_back(line[i]);
            ++i;
        }
    }
    return out;
}

// Lines split at line feeds, without their escape sequences. winget redraws
// its progress spinner with carriage returns and no line feed, so a line keeps
// only what follows its last carriage return (trailing ones removed first):
// what the terminal would show.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = without_controls(text.substr(start, end - start));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool is_separator(std::string_view line) {
    std::string_view t = trim_unicode(line);
    return t.size() > 14 && t.find_first_not_of('-') == std::string_view::npos;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_summary(std::string_view line) {
    return ends_with(trim_unicode(line), "upgrades available.") ||
           line.find("업그레이드할 수 있습니다") != std::string_view::npos;
}

std::string encode(const std::u32string& cps, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) append_utf8(out, cps[i]);
    return out;
}

// The header text lower-cased with blanks as "_", as the known headers are written.
std::string compared_text(const std::string& cell) {
    std::string compared = to_lower_unicode(trim_unicode(cell));
    std::replace(compared.begin(), compared.end(), ' ', '_');
    return compared;
}

const char* known_key(const std::string& compared) {
    static const std::pair<const char*, const char*> known[] = {
        {"id", "id"},          {"사용_가능", "available"}, {"이름", "name"},
        {"버전", "version"}, {"원본", "source"},          {"일치", "match"},
    };
    for (const auto& [text, key] : known)
        if (compared == text) return key;
    return nullptr;
}

std::string column_key(const std::string& cell, size_t index) {
    if (const char* key = known_key(compared_text(cell))) return key;
    std::string lower = to_lower_unicode(trim_unicode(cell));
    std::string key;
    bool gap = false;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !key.empty()) key += '_';
            gap = false;
            key += c;
        } else {
            gap = true;
        }
    }
    return key.empty() ? "col_" + std::to_string(index) : key;
}

// The words of the header line with their terminal columns.
std::vector<HeaderCell> header_words(const DrawnLine& h) {
    std::vector<HeaderCell> words;
    const size_t n = h.chars.size();
    size_t i = 0;
    while (i < n) {
        while (i < n && is_white_space(h.chars[i])) ++i;
        if (i >= n) break;
        size_t first = i;
        while (i < n && !is_white_space(h.chars[i])) ++i;
        const size_t end = h.columns[i - 1] + static_cast<size_t>(display_width(h.chars[i - 1]));
        words.push_back({encode(h.chars, first, i), h.columns[first], end});
    }
    return words;
}

// Where one table's rows may stand: from its first header cell on, with
// nothing visible just before the start of a column (winget pads each column
// with a blank). A notice, a summary or spinner residue fails one of these. A
// row may run past the line of dashes (a character winget measures narrower
// than the terminal does, a cell it did not cut): cells are cut at the columns
// all the same. Only the choice of the header's columns asks for lines within
// the dashes (`limit`), where a notice wider than the table could pass.
struct Grid {
    size_t first = 0;                   // terminal column of the first header cell
    std::optional<size_t> limit;        // terminal column just after the line of dashes
    std::vector<size_t> boundaries;     // column starts after the first

    bool holds(const DrawnLine& line) const {
        if (!line.covers(first) || (limit && line.visible_end() > *limit)) return false;
        for (size_t b : boundaries)
            if (line.covers(b - 1)) return false;
        return true;
    }
};

// winget's own notes in angle brackets ("<additional entries truncated due to result limit>").
bool is_note(std::string_view line) {
    std::string_view t = trim_unicode(line);
    return t.size() >= 2 && t.front() == '<' && t.back() == '>';
}

// A line that may be a row of some table: not blank, not a summary, a note or dashes.
bool may_be_row(std::string_view line) {
    return !is_blank(line) && !is_summary(line) && !is_note(line) && !is_separator(line);
}

// winget pads every column to its widest cell, header included, plus one blank,
// so one blank may be all that parts two headers. Two words one blank apart
// stay one header when they make a known two-word header, or when a row has a
// visible character in that blank (no column boundary can be there). Only lines
// that fit the columns two or more blanks part are asked.
std::vector<HeaderCell> header_cells(const DrawnLine& header, const std::vector<DrawnLine>& lines, size_t limit) {
    std::vector<HeaderCell> words = header_words(header);
    if (words.empty()) return {};
    Grid sure{words.front().start, limit, {}};
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i].start >= words[i - 1].end + 2) sure.boundaries.push_back(words[i].start);
    std::vector<const DrawnLine*> rows;
    for (const DrawnLine& line : lines)
        if (sure.holds(line)) rows.push_back(&line);

    std::vector<HeaderCell> cells;
    for (HeaderCell& word : words) {
        if (!cells.empty()) {
            HeaderCell& last = cells.back();
            const bool one_blank = word.start == last.end + 1;
            const std::string joined = last.text + " " + word.text;
            bool join = one_blank && known_key(compared_text(joined)) != nullptr;
            for (size_t r = 0; one_blank && !join && r < rows.size(); ++r) join = rows[r]->covers(last.end);
            if (join) {
                last.text = joined;
                last.end = word.end;
                continue;
            }
        }
        cells.push_back(std::move(word));
    }
    return cells;
}

// One table: its header line, its line of dashes, its columns and their grid.
struct Table {
    size_t header = 0;
    size_t separator = 0;
    std::vector<Column> columns;
    Grid grid;
};

// The table whose header stands just above the dashes at `sep`, laid out from the
// lines [sep + 1, end); none when the header has fewer than two cells.
std::optional<Table> layout_table(const std::vector<DrawnLine>& drawn, const std::vector<std::string>& lines,
                                  size_t sep, size_t end) {
    if (sep == 0 || !may_be_row(lines[sep - 1])) return std::nullopt;
    std::vector<DrawnLine> body;
    for (size_t li = sep + 1; li < end; ++li)
        if (may_be_row(lines[li])) body.push_back(drawn[li]);
    const size_t limit = drawn[sep].visible_end();
    std::vector<HeaderCell> cells = header_cells(drawn[sep - 1], body, limit);
    if (cells.size() < 2) return std::nullopt;
    Table t{sep - 1, sep, {}, {cells.front().start, std::nullopt, {}}};
    for (size_t i = 0; i < cells.size(); ++i) {
        t.columns.push_back({column_key(cells[i].text, i), cells[i].start});
        if (i > 0) t.grid.boundaries.push_back(cells[i].start);
    }
    return t;
}

// The cells of a row, cut at the columns' terminal positions.
WingetRow row_cells(const DrawnLine& line, const std::vector<Column>& columns) {
    // Each character belongs to the column whose span holds the terminal column it starts at.
    std::vector<std::u32string> texts(columns.size());
    size_t c = 0;
    for (size_t i = 0; i < line.chars.size(); ++i) {
        const size_t at = line.columns[i];
        if (at < columns[0].start) continue;
        while (c + 1 < columns.size() && at >= columns[c + 1].start) ++c;
        texts[c].push_back(line.chars[i]);
    }
    WingetRow row;
    for (size_t k = 0; k < columns.size(); ++k)
        row[columns[k].key] = std::string(trim_unicode(encode(texts[k], 0, texts[k].size())));
    return row;
}

}  // namespace

std::vector<WingetRow> parse_winget_table(std::string_view text) {
    const std::vector<std::string> lines = split_lines(text);
    std::vector<DrawnLine> drawn;
    drawn.reserve(lines.size());
    for (const std::string& line : lines) drawn.emplace_back(line);
    std::vector<size_t> separators;
    for (size_t li = 0; li < lines.size(); ++li)
        if (is_separator(lines[li])) separators.push_back(li);

    // Every header with its line of dashes starts a table. A later line of dashes
    // with no row of its own under it only underlines the table before it, and
    // the line above it stays a row there.
    std::vector<Table> tables;
    for (size_t k = 0; k < separators.size(); ++k) {
        const size_t next = k + 1 < separators.size() ? separators[k + 1] - 1 : lines.size();
        std::optional<Table> t = layout_table(drawn, lines, separators[k], std::max(next, separators[k] + 1));
        if (!t) continue;
        if (!tables.empty()) {
            bool has_rows = false;
            for (size_t li = t->separator + 1; li < next && !has_rows; ++li)
                has_rows = may_be_row(lines[li]) && t->grid.holds(drawn[li]);
            if (!has_rows) continue;
        }
        tables.push_back(std::move(*t));
    }

    std::vector<WingetRow> rows;
    for (size_t k = 0; k < tables.size(); ++k) {
        // Laid out again over the lines that turned out to be its own.
        const size_t end = k + 1 < tables.size() ? tables[k + 1].header : lines.size();
        const std::optional<Table> t = layout_table(drawn, lines, tables[k].separator, end);
        if (!t) continue;
        for (size_t li = t->separator + 1; li < end; ++li)
            if (may_be_row(lines[li]) && t->grid.holds(drawn[li])) rows.push_back(row_cells(drawn[li], t->columns));
    }
    return rows;
}

}  // namespace tovak::apps
