#include "core/apps/winget_table.h"

#include <algorithm>

#include "support/unicode.h"

namespace tovak::apps {

namespace {

// A line as winget drew it: its characters and the terminal column each begins at.
struct DrawnLine {
    std::u32string chars;
    std::vector<size_t> columns;

    explicit DrawnLine(std::string_view text) : chars(code_points(text)) {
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

// Lines split at line feeds. winget redraws its progress spinner with carriage
// returns and no line feed, so a line keeps only what follows its last carriage
// return (trailing ones removed first): what the terminal would show.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        lines.push_back(line);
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

// winget pads every column to its widest cell, header included, plus one blank,
// so one blank may be all that parts two headers. Two words one blank apart
// stay one header when they make a known two-word header, or when a row has a
// visible character in that blank (no column boundary can be there).
std::vector<HeaderCell> header_cells(const DrawnLine& header, const std::vector<DrawnLine>& rows) {
    std::vector<HeaderCell> cells;
    for (HeaderCell& word : header_words(header)) {
        if (!cells.empty()) {
            HeaderCell& last = cells.back();
            const bool one_blank = word.start == last.end + 1;
            const std::string joined = last.text + " " + word.text;
            bool join = one_blank && known_key(compared_text(joined)) != nullptr;
            for (size_t r = 0; one_blank && !join && r < rows.size(); ++r) join = rows[r].covers(last.end);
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

// The lines of the table body: from the separator to the first blank line after
// a row, summary line or further table (whose header line is then not a row).
std::vector<std::string_view> body_lines(const std::vector<std::string_view>& lines, size_t sep) {
    std::vector<std::string_view> body;
    for (size_t li = sep + 1; li < lines.size(); ++li) {
        std::string_view line = lines[li];
        if (trim_unicode(line).empty()) {
            if (body.empty()) continue;
            break;
        }
        if (is_summary(line)) break;
        if (is_separator(line)) {
            if (!body.empty()) body.pop_back();
            break;
        }
        body.push_back(line);
    }
    return body;
}

}  // namespace

std::vector<WingetRow> parse_winget_table(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    size_t sep = 0;
    while (sep < lines.size() && !is_separator(lines[sep])) ++sep;
    if (sep == lines.size() || sep == 0) return {};

    std::vector<DrawnLine> body;
    for (std::string_view line : body_lines(lines, sep)) body.emplace_back(line);
    auto cells = header_cells(DrawnLine(lines[sep - 1]), body);
    if (cells.size() < 2) return {};
    std::vector<Column> columns;
    for (size_t i = 0; i < cells.size(); ++i) columns.push_back({column_key(cells[i].text, i), cells[i].start});

    std::vector<WingetRow> rows;
    for (const DrawnLine& line : body) {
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
        bool any = false;
        for (size_t k = 0; k < columns.size(); ++k) {
            std::string cell(trim_unicode(encode(texts[k], 0, texts[k].size())));
            any = any || !cell.empty();
            row[columns[k].key] = std::move(cell);
        }
        if (any) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tovak::apps
