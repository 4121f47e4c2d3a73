#include "support/http.h"

#include "support/unicode.h"

namespace tovak::http {

namespace {

std::string_view trim_blanks(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string request_address(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals_ascii(h.name, name)) return h.value;
    return std::nullopt;
}

std::vector<Header> parse_header_lines(std::string_view block) {
    std::vector<Header> out;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        size_t colon = line.find(':');
        if (line.starts_with("HTTP/") || colon == std::string_view::npos || colon == 0) continue;
        out.push_back({std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
    }
    return out;
}

}  // namespace tovak::http
