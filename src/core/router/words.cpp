#include "core/router/words.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "support/unicode.h"

namespace tovak::router::words {

namespace {

// Tried in this order; at most one is removed.
constexpr std::array<std::string_view, 21> kParticles{"에서", "으로", "에게", "까지", "부터", "처럼", "하고",
                                                      "이랑", "에",   "로",   "을",   "를",   "은",   "는",
                                                      "이",   "가",   "의",   "도",   "만",   "와",   "과"};

bool is_break(char32_t cp) {
    return is_white_space(cp) || cp == U'"' || cp == U'\'' || cp == U'(' || cp == U')' || cp == U',' || cp == U'[' ||
           cp == U']';
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t lead_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The one character at [at, at + len) when it is invisible.
bool invisible_at(const std::string& text, size_t at, size_t len) {
    const std::u32string cp = code_points(std::string_view(text).substr(at, len));
    return cp.size() == 1 && is_invisible(cp[0]);
}

// [begin, end) without the invisible characters at either end.
std::pair<size_t, size_t> without_invisible_edges(const std::string& text, size_t begin, size_t end) {
    while (begin < end) {
        const size_t len = std::min(sequence_length(text, begin), end - begin);
        if (!invisible_at(text, begin, len)) break;
        begin += len;
    }
    while (end > begin) {
        size_t last = end - 1;
        while (last > begin && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
        if (last + sequence_length(text, last) != end || !invisible_at(text, last, end - last)) break;
        end = last;
    }
    return {begin, end};
}

// -하다 verb endings, longer forms first.
constexpr std::string_view kHadaEndings[] = {"해주세요", "해줄래요", "해줄래", "해줘요", "해줘라", "해주라", "해주고",
                                             "해줘",     "해봐요",   "해봐",   "하세요", "합니다", "하기",   "해요",
                                             "해서",     "하고",     "하러",   "하자",   "하면",   "할래",   "한다",
                                             "하다",     "해"};

// Schemes that are written without "//".
constexpr std::string_view kBareSchemes[] = {"mailto", "tel", "javascript", "data", "about", "file", "blob"};

}  // namespace

std::string clean_word(std::string_view word) {
    const std::u32string cps = code_points(to_nfc(without_invisible(word)));
    size_t begin = 0;
    size_t end = cps.size();
    while (begin < end && is_punctuation(cps[begin])) ++begin;
    while (end > begin && is_punctuation(cps[end - 1]) && cps[end - 1] != U'#') --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) append_utf8(out, cps[i]);
    return out;
}

std::string list_form(std::string_view word) { return to_lower_unicode(clean_word(word)); }

std::string strip_verb_ending(const std::string& word) {
    for (std::string_view e : kHadaEndings) {
        if (word.size() > e.size() && word.ends_with(e)) return word.substr(0, word.size() - e.size());
    }
    return word;
}

bool is_bare_scheme(std::string_view word) {
    const std::string w = ascii_lower(trim_unicode(without_invisible(word)));
    const size_t colon = w.find(':');
    if (colon == std::string::npos || colon == 0 || !(w[0] >= 'a' && w[0] <= 'z')) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = w[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-')) return false;
    }
    const std::string_view rest = std::string_view(w).substr(colon + 1);
    if (rest.find_first_not_of('/') != std::string_view::npos) return false;
    const std::string_view scheme = std::string_view(w).substr(0, colon);
    return !rest.empty() || std::find(std::begin(kBareSchemes), std::end(kBareSchemes), scheme) != std::end(kBareSchemes);
}

size_t sequence_length(const std::string& text, size_t at) {
    const size_t len = lead_length(static_cast<unsigned char>(text[at]));
    return at + len > text.size() ? 1 : len;
}

std::vector<Word> split(const std::string& text) {
    std::vector<Word> out;
    size_t start = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t len = 1;
        bool at_break = i == text.size();
        if (!at_break) {
            len = sequence_length(text, i);
            const std::u32string cp = code_points(std::string_view(text).substr(i, len));
            at_break = cp.size() == 1 && is_break(cp[0]);
            if (cp.size() != 1) len = 1;
        }
        if (at_break) {
            const auto [begin, end] = without_invisible_edges(text, start, i);
            if (end > begin) out.push_back(Word{utf8_lossy(text.substr(begin, end - begin)), begin, end});
            start = i + len;
        }
        i += len;
    }
    return out;
}

std::string strip_particle(const std::string& word) {
    for (std::string_view p : kParticles) {
        if (word.size() > p.size() && word.compare(word.size() - p.size(), p.size(), p) == 0) {
            std::string stem = word.substr(0, word.size() - p.size());
            if (char_count(stem) >= 2) return stem;
        }
    }
    return word;
}

size_t char_count(const std::string& text) { return utf8_char_count(text); }

}  // namespace tovak::router::words
