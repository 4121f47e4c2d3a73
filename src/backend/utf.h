#pragma once
// UTF-16 units of UTF-8 text for the backend's portable code, on top of the
// shared Unicode helpers. Invalid UTF-8 reads as U+FFFD.
#include <string>
#include <string_view>

#include "support/unicode.h"

namespace tovak::utf {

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

}  // namespace tovak::utf
