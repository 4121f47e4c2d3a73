#include "support/random_text.h"

#include <cstdint>
#include <random>

namespace tovak {

std::string random_hex(size_t digits) {
    static const char* hex = "0123456789abcdef";
    std::random_device source;  // the system's random source in both builds
    std::string out;
    out.reserve(digits);
    while (out.size() < digits) {
        uint32_t v = source();
        for (int i = 0; i < 8 && out.size() < digits; ++i, v >>= 4) out += hex[v & 0xf];
    }
    return out;
}

}  // namespace tovak
