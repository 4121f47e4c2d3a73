#pragma once
// Random text from the system's random source (never the clock or the process
// id), for secrets, tokens and names no one else may guess or repeat.
#include <cstddef>
#include <string>

namespace tovak {

// `digits` lower-case hexadecimal digits.
std::string random_hex(size_t digits);

}  // namespace tovak
