#pragma once
// UTF-8 checks and repair, decoding, Unicode white-space trimming, full Unicode
// lower-casing, terminal display widths and ASCII case folding (tables generated
// by scripts/gen_unicode_tables.py, so both builds give identical results).
#include <cstddef>
#include <string>
#include <string_view>

namespace tovak {

bool is_valid_utf8(std::string_view text);
// Each maximal invalid byte sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view text);

// Full lower-casing (multi-character mappings and the final-sigma rule
// included); invalid UTF-8 is replaced by U+FFFD first.
std::string to_lower_unicode(std::string_view text);

// The White_Space property of Unicode.
bool is_white_space(char32_t cp);

// Leading and trailing Unicode white space removed.
std::string_view trim_unicode(std::string_view text);
// trim_unicode as a string of its own.
inline std::string trimmed_text(std::string_view text) { return std::string(trim_unicode(text)); }
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }
// The first run of characters that are not Unicode white space; empty when none.
std::string_view first_word(std::string_view text);

// Terminal columns a character takes: 2 for East Asian Wide and Fullwidth, 0 for
// a character that extends the one before it (combining marks and the like),
// otherwise 1.
int display_width(char32_t cp);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// The code points of UTF-8 text; each maximal invalid byte sequence gives one U+FFFD.
std::u32string code_points(std::string_view text);
// The same, with each byte of an invalid sequence as a U+FFFD of its own: text
// as a terminal draws it, where a byte of a legacy code page takes a column.
std::u32string code_points_bytewise(std::string_view text);
// How many code points code_points() gives, i.e. the characters utf8_lossy() prints.
size_t utf8_char_count(std::string_view text);
// The UTF-16 code units of UTF-8 text (characters beyond U+FFFF as surrogate pairs).
std::u16string to_utf16(std::string_view text);

// UTF-8 that arrives in pieces (a pipe read in chunks) as UTF-16: a character
// cut at the end of one piece is held back and completed by the next, so it
// is not turned into replacement characters. Invalid bytes become U+FFFD.
class Utf16Decoder {
public:
    std::u16string feed(std::string_view bytes);
    // The end of the input: a character still cut becomes U+FFFD.
    std::u16string finish();

private:
    std::string pending_;
};

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal when ASCII letters are compared without regard to case.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tovak
