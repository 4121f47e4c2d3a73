#include "image_file.h"

#include <gtest/gtest.h>

#include "text.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace tovak::test {

Picture read_image(const std::filesystem::path& file) {
    std::string bytes = read_file(file);
    Picture p;
    int comp = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &p.width,
                                        &p.height, &comp, 4);
    if (px) {
        p.rgba.assign(px, px + size_t(p.width) * p.height * 4);
        stbi_image_free(px);
    }
    return p;
}

void write_png(const std::filesystem::path& file, const Picture& picture) {
    int ok = stbi_write_png(file.string().c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                            picture.width * 4);
    EXPECT_NE(ok, 0) << "could not write " << file;
}

namespace {

// A zlib stream of `n` zero bytes (n >= 1) in one block of fixed Huffman
// codes: a literal zero, then matches of 258 bytes at distance 1, then
// literals for the rest.
std::string zlib_zeros(uint64_t n) {
    std::string out = "\x78\x01";
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {  // least significant bit first
        acc |= uint64_t(value) << bits;
        for (bits += count; bits >= 8; bits -= 8, acc >>= 8) out += static_cast<char>(acc & 0xff);
    };
    auto put_code = [&](uint32_t code, int count) {  // Huffman codes go most significant bit first
        uint32_t reversed = 0;
        for (int i = 0; i < count; ++i) reversed |= ((code >> i) & 1) << (count - 1 - i);
        put(reversed, count);
    };
    put(1, 1);         // the final block
    put(1, 2);         // fixed codes
    put_code(0x30, 8);  // literal 0
    uint64_t left = n - 1;
    for (; left >= 258; left -= 258) {
        put_code(0xC5, 8);  // length 258 (symbol 285)
        put_code(0, 5);     // distance 1
    }
    for (; left > 0; --left) put_code(0x30, 8);
    put_code(0, 7);  // end of block
    if (bits > 0) put(0, 8 - bits);
    const uint32_t b = static_cast<uint32_t>(n % 65521), a = 1;  // Adler-32 of zeros
    const uint32_t adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xff);
    return out;
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    const uint32_t crc = stbiw__crc32(reinterpret_cast<unsigned char*>(body.data()), static_cast<int>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

}  // namespace

std::string black_png(uint32_t width, uint32_t height) {
    const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    const uint64_t raw = uint64_t(height) * (1 + uint64_t(width) * 3);  // a filter byte (none) before each row
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", zlib_zeros(raw)) + png_chunk("IEND", "");
}

namespace {

std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

}  // namespace

std::string bmp_file(const Picture& picture, bool top_down) {
    const uint32_t row_bytes = (uint32_t(picture.width) * 3 + 3) / 4 * 4;
    const uint32_t pixel_bytes = row_bytes * uint32_t(picture.height);
    const int32_t height = top_down ? -picture.height : picture.height;
    std::string out = "BM" + le32(54 + pixel_bytes) + le32(0) + le32(54);
    out += le32(40) + le32(uint32_t(picture.width)) + le32(static_cast<uint32_t>(height)) + le16(1) + le16(24) +
           le32(0) + le32(pixel_bytes) + le32(2835) + le32(2835) + le32(0) + le32(0);
    for (int i = 0; i < picture.height; ++i) {
        const int y = top_down ? i : picture.height - 1 - i;
        std::string row;
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* px = picture.rgba.data() + (size_t(y) * picture.width + x) * 4;
            row += {static_cast<char>(px[2]), static_cast<char>(px[1]), static_cast<char>(px[0])};
        }
        row.resize(row_bytes, '\0');
        out += row;
    }
    return out;
}

}  // namespace tovak::test
