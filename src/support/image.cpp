#include "support/image.h"

#include "support/error.h"

// The one translation unit that holds the stb implementations.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

namespace tovak {

namespace {

// PNG rows always use the Sub filter: on screen content it is about twice as
// fast as trying all five filters per row, and the files come out no larger.
[[maybe_unused]] const bool kPngSettings = (stbi_write_force_png_filter = 1, stbi_write_png_compression_level = 8, true);

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

void check_encodable(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu / 4 ||
        image.height > 0x7fffffffu)
        throw Error("Cannot encode an image of " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " pixels");
    if (image.pixels.size() < size_t(image.width) * image.height * 4)
        throw Error("Image pixel buffer is smaller than its size");
}

}  // namespace

std::vector<uint8_t> encode_png(const RgbaImage& image) {
    check_encodable(image);
    std::vector<uint8_t> out;
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    if (!stbi_write_png_to_func(append_bytes, &out, w, h, 4, image.pixels.data(), w * 4))
        throw Error("PNG encoding failed");
    return out;
}

std::vector<uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
    check_encodable(image);
    std::vector<uint8_t> out;
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    if (!stbi_write_jpg_to_func(append_bytes, &out, w, h, 4, image.pixels.data(), quality))
        throw Error("JPEG encoding failed");
    return out;
}

RgbaImage decode_image(const uint8_t* data, size_t size) {
    if (size > 0x7fffffff) throw Error("Image file too large to decode");
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
        throw Error(std::string("Image decoding failed: ") + stbi_failure_reason());
    // A BMP stored top-down gives its height as negative: as many rows all the same.
    const int64_t rows = h < 0 ? -int64_t{h} : int64_t{h};
    if (uint64_t(w) * uint64_t(rows) > kMaxImagePixels || uint64_t(rows) > kMaxImagePixels)
        throw Error("Image of " + std::to_string(w) + "x" + std::to_string(rows) +
                    " pixels is too large to decode (at most " + std::to_string(kMaxImagePixels) + " pixels)");
    stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
    if (!px) throw Error(std::string("Image decoding failed: ") + stbi_failure_reason());
    RgbaImage image;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.pixels.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return image;
}

}  // namespace tovak
