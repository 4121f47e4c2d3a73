#pragma once
// RGBA image buffers and their PNG/JPEG encoders (stb_image_write).
#include <cstdint>
#include <string>
#include <vector>

namespace tovak {

// Four bytes a pixel (R, G, B, A), rows top-down, no padding between rows.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Encoded file bytes. Throw tovak::Error when the encoder fails.
std::vector<uint8_t> encode_png(const RgbaImage& image);
std::vector<uint8_t> encode_jpeg(const RgbaImage& image, int quality);

// The most pixels a decoded image may hold: more than one 8K display shows
// (7680x4320), 128 MB as RGBA. A larger image is no capture of a screen.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 25;

// Decodes a PNG/JPEG/BMP... file held in memory into RGBA. Throws tovak::Error,
// for an image of more than kMaxImagePixels from its header, before a pixel
// is decoded.
RgbaImage decode_image(const uint8_t* data, size_t size);

}  // namespace tovak
