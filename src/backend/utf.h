#pragma once
// Small UTF-8 helpers of the backend's portable code: code points and UTF-16
// units. Invalid UTF-8 reads as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::utf {

// The code points of a UTF-8 text; each invalid byte sequence gives one U+FFFD.
std::vector<char32_t> code_points(std::string_view text);
// The UTF-16 code units of a UTF-8 text (characters beyond U+FFFF as surrogate pairs).
std::u16string to_utf16(std::string_view text);
// ASCII lower-casing (other bytes unchanged).
std::string ascii_lower(std::string_view text);

}  // namespace tovak::utf
