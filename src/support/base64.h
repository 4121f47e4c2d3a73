#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#include <string>
#include <string_view>

namespace tovak {

// Decodes canonical text: a length that is a multiple of 4, padding only at the
// end, and zero bits after the last symbol. Throws tovak::Error:
// "Invalid byte {b}, offset {i}.", "Invalid last symbol {b}, offset {i}.",
// "Invalid padding", "Invalid input length".
std::string base64_decode(std::string_view text);

}  // namespace tovak
