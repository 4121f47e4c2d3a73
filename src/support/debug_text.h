#pragma once
// Texts quoted the way debug output writes them, for error messages that show a
// value exactly, control characters included.
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

// `text` in double quotes: `"` `\` tab, CR, LF and NUL as \" \\ \t \r \n \0, any
// other control character (C0, DEL, C1) as \u{hex}; invalid UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);
// The quoted items in brackets, separated by ", ": ["a", "b"].
std::string debug_quoted_list(const std::vector<std::string>& items);

}  // namespace tovak
