#pragma once
// Small UTF-8 helpers of the backend's portable code: code points and UTF-16
// units, on top of the shared Unicode helpers. Invalid UTF-8 reads as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "support/unicode.h"

namespace tovak::utf {

// The code points of a UTF-8 text; each invalid byte sequence gives one U+FFFD.
inline std::vector<char32_t> code_points(std::string_view text) {
    const std::u32string cps = tovak::code_points(text);
    return {cps.begin(), cps.end()};
}

// The UTF-16 code units of a UTF-8 text (characters beyond U+FFFF as surrogate pairs).
inline std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : tovak::code_points(text)) {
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

using tovak::ascii_lower;

}  // namespace tovak::utf
