#include "core/router/words.h"

#include <array>
#include <string_view>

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

}  // namespace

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
            if (i > start) out.push_back(Word{utf8_lossy(text.substr(start, i - start)), start, i});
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
