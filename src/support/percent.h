#pragma once
// Percent-escapes ("%XX") of addresses and form fields.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovak {

// The value of a hexadecimal digit; -1 for any other character.
int hex_value(char c);
// The byte a "%XX" escape at `at` stands for; -1 when there is none there.
int escaped_byte(std::string_view text, size_t at);
// `text` with each "%XX" as its byte, and with `plus_is_space` (a form's
// query) each "+" as a space; any other "%" stays as written.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace tovak
