#include "support/unicode.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovak {

namespace {

#include "support/unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `i` and advances `i`. An invalid sequence yields
// kInvalid and skips its maximal invalid prefix (at least one byte).
char32_t decode(std::string_view s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kInvalid;
    }
    size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return kInvalid;
        }
        const auto b = static_cast<uint8_t>(s[j]);
        if (b < lo || b > hi) {
            i = j;
            return kInvalid;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

template <size_t N>
bool in_ranges(const std::pair<char32_t, char32_t> (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const auto& r) { return c < r.first; });
    if (it == std::begin(table)) return false;
    --it;
    return cp >= it->first && cp <= it->second;
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

char32_t lower_simple(char32_t cp) {
    auto it = std::lower_bound(std::begin(kLowerSimple), std::end(kLowerSimple), cp,
                               [](const auto& p, char32_t c) { return p.first < c; });
    return (it != std::end(kLowerSimple) && it->first == cp) ? it->second : cp;
}

// Capital sigma at the end of a word: preceded by a cased letter and not
// followed by one (case-ignorable characters skipped on both sides).
bool is_final_sigma(const std::u32string& s, size_t i) {
    bool before = false;
    for (size_t j = i; j-- > 0;) {
        if (is_case_ignorable(s[j])) continue;
        before = is_cased(s[j]);
        break;
    }
    if (!before) return false;
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (is_case_ignorable(s[j])) continue;
        return !is_cased(s[j]);
    }
    return true;
}

}  // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_punctuation(char32_t cp) { return in_ranges(kPunctuation, cp); }
bool is_invisible(char32_t cp) { return in_ranges(kDefaultIgnorable, cp); }

namespace {

// Hangul syllables compose and decompose by arithmetic, not by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kSCount = kLCount * kVCount * kTCount;

uint8_t combining_class(char32_t cp) {
    if (cp < 0x300) return 0;
    auto it = std::upper_bound(std::begin(kCombiningClass), std::end(kCombiningClass), cp,
                               [](char32_t c, const CombiningClass& r) { return c < r.lo; });
    if (it == std::begin(kCombiningClass)) return 0;
    --it;
    return cp <= it->hi ? it->ccc : 0;
}

void decompose(char32_t cp, std::u32string& out) {
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const char32_t s = cp - kSBase;
        out.push_back(kLBase + s / (kVCount * kTCount));
        out.push_back(kVBase + (s % (kVCount * kTCount)) / kTCount);
        if (s % kTCount) out.push_back(kTBase + s % kTCount);
        return;
    }
    auto it = std::lower_bound(std::begin(kCanonicalDecomposition), std::end(kCanonicalDecomposition), cp,
                               [](const CanonicalDecomposition& d, char32_t c) { return d.cp < c; });
    if (it == std::end(kCanonicalDecomposition) || it->cp != cp) {
        out.push_back(cp);
        return;
    }
    decompose(it->first, out);
    if (it->second) decompose(it->second, out);
}

// The primary composite of two characters; 0 when there is none.
char32_t compose_pair(char32_t a, char32_t b) {
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
        return a + (b - kTBase);
    static const std::unordered_map<uint64_t, char32_t> pairs = [] {
        std::unordered_map<uint64_t, char32_t> m;
        for (const CanonicalDecomposition& d : kCanonicalDecomposition) {
            if (d.second && !in_ranges(kCompositionExclusion, d.cp))
                m.emplace((static_cast<uint64_t>(d.first) << 32) | d.second, d.cp);
        }
        return m;
    }();
    auto it = pairs.find((static_cast<uint64_t>(a) << 32) | b);
    return it == pairs.end() ? 0 : it->second;
}

}  // namespace

std::string to_nfc(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }))
        return std::string(text);
    std::u32string d;
    for (char32_t cp : code_points(text)) decompose(cp, d);
    // Canonical order: each run of non-starters sorted by class, stably.
    for (size_t i = 1; i < d.size(); ++i) {
        const uint8_t ccc = combining_class(d[i]);
        for (size_t j = i; ccc && j > 0 && combining_class(d[j - 1]) > ccc; --j) std::swap(d[j], d[j - 1]);
    }
    // Composition: a character joins the last starter unless something in
    // between blocks it (a starter, or a mark of the same or a higher class).
    std::u32string c;
    size_t starter = std::u32string::npos;
    uint8_t last_ccc = 0;
    for (char32_t cp : d) {
        const uint8_t ccc = combining_class(cp);
        if (starter != std::u32string::npos) {
            const bool adjacent = starter + 1 == c.size();
            if (adjacent || (last_ccc != 0 && last_ccc < ccc)) {
                if (const char32_t joined = compose_pair(c[starter], cp)) {
                    c[starter] = joined;
                    continue;
                }
            }
        }
        if (ccc == 0) starter = c.size();
        last_ccc = ccc;
        c.push_back(cp);
    }
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : c) append_utf8(out, cp);
    return out;
}

std::string without_invisible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : code_points(text)) {
        if (!is_invisible(cp)) append_utf8(out, cp);
    }
    return out;
}

int display_width(char32_t cp) {
    if (in_ranges(kWide, cp)) return 2;
    if (in_ranges(kGraphemeExtend, cp)) return 0;
    return 1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = decode(text, i);
        out.push_back(cp == kInvalid ? kReplacement : cp);
    }
    return out;
}

std::u32string code_points_bytewise(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = decode(text, i);
        if (cp == kInvalid) {
            out.append(i - at, kReplacement);
        } else {
            out.push_back(cp);
        }
    }
    return out;
}

size_t utf8_char_count(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) decode(text, i);
    return n;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = decode(text, i);
        if (cp == kInvalid) cp = kReplacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

// How long a UTF-8 sequence that starts with `lead` is; 0 for a byte that
// cannot start one (a continuation byte or an invalid lead).
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Where the character cut off at the end of `bytes` starts; the size of
// `bytes` when the last character is complete (or not a character at all).
size_t cut_character_start(std::string_view bytes) {
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t need = sequence_length(c);
        return need > back ? n - back : n;
    }
    return n;
}

}  // namespace

std::u16string Utf16Decoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    const size_t cut = cut_character_start(pending_);
    std::u16string out = to_utf16(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    return out;
}

std::u16string Utf16Decoder::finish() {
    std::u16string out = to_utf16(pending_);
    pending_.clear();
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;  // ASCII, the bulk of most texts
            continue;
        }
        if (decode(text, i) == kInvalid) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char32_t cp : code_points(text)) append_utf8(out, cp);
    return out;
}

std::string to_lower_unicode(std::string_view text) {
    const std::u32string cps = code_points(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            continue;
        }
        if (cp == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
            continue;
        }
        const auto multi = std::find_if(std::begin(kLowerMulti), std::end(kLowerMulti),
                                        [cp](const LowerMulti& m) { return m.cp == cp; });
        if (multi != std::end(kLowerMulti)) {
            for (char32_t c : multi->to) {
                if (c) append_utf8(out, c);
            }
            continue;
        }
        append_utf8(out, lower_simple(cp));
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    // Decoding from the front is enough to find both ends: white space is never
    // part of an invalid sequence.
    size_t begin = text.size(), end = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const char32_t cp = decode(text, i);
        if (cp == kInvalid || !is_white_space(cp)) {
            if (begin == text.size()) begin = at;
            end = i;
        }
    }
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = decode(text, i);
        if (cp == kInvalid || !is_white_space(cp)) return false;
    }
    return true;
}

std::string_view first_word(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    for (size_t i = 0; i < t.size();) {
        const size_t at = i;
        const char32_t cp = decode(t, i);
        if (cp != kInvalid && is_white_space(cp)) return t.substr(0, at);
    }
    return t;
}

}  // namespace tovak
