#include "core/apps/winget_table.h"

#include <algorithm>

#include "support/unicode.h"

namespace tovak::apps {

namespace {

struct Column {
    std::string key;
    size_t start = 0;  // characters before the header cell
};

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_separator(std::string_view line) {
    std::string_view t = trim_unicode(line);
    return t.size() > 14 && t.find_first_not_of('-') == std::string_view::npos;
}

std::string encode(const std::u32string& cps, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) append_utf8(out, cps[i]);
    return out;
}

// Cells are runs of non-space characters in which single spaces may stand.
std::vector<std::pair<size_t, std::string>> header_cells(const std::u32string& h) {
    std::vector<std::pair<size_t, std::string>> cells;
    size_t i = 0;
    const size_t n = h.size();
    while (i < n) {
        while (i < n && is_white_space(h[i])) ++i;
        if (i >= n) break;
        size_t start = i;
        while (i < n) {
            if (!is_white_space(h[i])) ++i;
            else if (i + 1 < n && !is_white_space(h[i + 1])) i += 2;
            else break;
        }
        cells.emplace_back(start, encode(h, start, i));
    }
    return cells;
}

std::string column_key(const std::string& cell, size_t index) {
    std::string lower = to_lower_unicode(trim_unicode(cell));
    std::string compared = lower;
    std::replace(compared.begin(), compared.end(), ' ', '_');
    static const std::pair<const char*, const char*> known[] = {
        {"id", "id"},          {"사용_가능", "available"}, {"이름", "name"},
        {"버전", "version"}, {"원본", "source"},          {"일치", "match"},
    };
    for (const auto& [text, key] : known)
        if (compared == text) return key;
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

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<WingetRow> parse_winget_table(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    size_t sep = 0;
    while (sep < lines.size() && !is_separator(lines[sep])) ++sep;
    if (sep == lines.size() || sep == 0) return {};

    auto cells = header_cells(code_points(lines[sep - 1]));
    if (cells.size() < 2) return {};
    std::vector<Column> columns;
    for (size_t i = 0; i < cells.size(); ++i) columns.push_back({column_key(cells[i].second, i), cells[i].first});

    std::vector<WingetRow> rows;
    for (size_t li = sep + 1; li < lines.size(); ++li) {
        std::string_view line = lines[li];
        std::string_view trimmed = trim_unicode(line);
        if (trimmed.empty() || ends_with(trimmed, "upgrades available.")) continue;
        if (line.find("업그레이드할 수 있습니다") != std::string_view::npos) continue;
        std::u32string cps = code_points(line);
        const size_t n = cps.size();
        WingetRow row;
        for (size_t c = 0; c < columns.size(); ++c) {
            size_t start = columns[c].start;
            size_t end = c + 1 < columns.size() ? columns[c + 1].start : n;
            end = std::min(end, n);
            std::string cell;
            if (start < n && start < end) {
                std::string raw = encode(cps, start, end);
                cell = std::string(trim_unicode(raw));
            }
            row[columns[c].key] = std::move(cell);
        }
        bool any = std::any_of(row.begin(), row.end(), [](const auto& kv) { return !kv.second.empty(); });
        if (any) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tovak::apps
