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

// Decodes a PNG/JPEG/BMP... file held in memory into RGBA. Throws tovak::Error.
RgbaImage decode_image(const uint8_t* data, size_t size);

}  // namespace tovak
