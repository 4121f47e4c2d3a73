#pragma once
// UTF-8 text helpers.
#include <cstddef>
#include <string_view>

#include "support/unicode.h"  // utf8_lossy

namespace tovak {

// Number of Unicode characters (code points) of valid UTF-8 text; a malformed
// byte counts as one character.
size_t utf8_char_count(std::string_view text);

}  // namespace tovak
