#include "support/base64.h"

#include "support/error.h"

namespace tovak {

namespace {

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_decode(std::string_view text) {
    size_t pad = 0;
    while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    const size_t body = text.size() - pad;
    for (size_t i = 0; i < body; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') throw Error("Invalid padding");
        if (symbol_value(c) < 0) throw Error("Invalid byte " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
    if (text.size() % 4 != 0) throw Error("Invalid input length");
    if (pad > 0 && body % 4 == 1) throw Error("Invalid padding");

    std::string out;
    out.reserve(body / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        acc = (acc << 6) | static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Bits left over after the last whole byte must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const size_t last = body - 1;
        throw Error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                    std::to_string(last) + ".");
    }
    return out;
}

}  // namespace tovak
