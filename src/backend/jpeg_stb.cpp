#include <stb/stb_image_write.h>  // implementation lives in support/image.cpp

#include <string>

#include "backend/jpeg.h"
#include "support/error.h"

namespace tovak::jpeg {

namespace {

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void encode_rgb_stb_append(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        throw Error("Invalid JPEG dimensions " + std::to_string(width) + "x" + std::to_string(height));
    size_t start = out.size();
    if (!stbi_write_jpg_to_func(append_bytes, &out, int(width), int(height), 3, rgb, quality)) {
        out.resize(start);
        throw Error("stb JPEG writer failed");
    }
}

std::vector<uint8_t> encode_rgb_stb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height / 4);
    encode_rgb_stb_append(rgb, width, height, quality, out);
    return out;
}

}  // namespace tovak::jpeg
