#pragma once
// Baseline JPEG encoding of packed RGB pictures for the viewer's frames.
// libjpeg-turbo in the linux build; WIC in the windows build (mingw has no
// libjpeg-turbo), with stb_image_write where WIC has no JPEG encoder.
#include <cstdint>
#include <vector>

namespace tovak::jpeg {

// JFIF, 8-bit samples, three components, `quality` on the 1..100 scale.
// `rgb` holds width x height x 3 bytes, rows top-down. Throws tovak::Error
// with the encoder's message (a size of 0 or above 65535 is refused).
std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);

// The same through stb_image_write, in both builds (the benchmark compares them).
std::vector<uint8_t> encode_rgb_stb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);

}  // namespace tovak::jpeg
