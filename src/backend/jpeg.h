#pragma once
// Baseline JPEG encoding of packed RGB pictures for the viewer's frames.
// libjpeg-turbo in the linux build; stb_image_write in the windows build
// (mingw has no libjpeg-turbo, and WIC measured slower under Wine and there
// ignores the quality: bench/jpeg_quality compares them).
#include <cstdint>
#include <utility>
#include <vector>

namespace tovak::jpeg {

// JFIF, 8-bit samples, three components, `quality` on the 1..100 scale.
// `rgb` holds width x height x 3 bytes, rows top-down. Throws tovak::Error
// with the encoder's message (a size of 0 or above 65535 is refused).
std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);

// The same, appended to `out` (which may already hold other bytes, such as a
// message header), so the caller can encode into its final buffer.
void encode_rgb_append(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out);

// The same through stb_image_write, in both builds (the benchmark compares them).
std::vector<uint8_t> encode_rgb_stb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);
void encode_rgb_stb_append(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out);

using Encoder = std::vector<uint8_t> (*)(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);
// Every encoder this build can use, by name, the one encode_rgb uses first.
std::vector<std::pair<const char*, Encoder>> available_encoders();

}  // namespace tovak::jpeg
