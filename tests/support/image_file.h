#pragma once
// Image files the tests write (pages to read) and read back (screenshots).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovak::test {

// RGBA pixels, four bytes a pixel, rows top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A PNG or JPEG file as RGBA; an empty picture when it cannot be decoded.
Picture read_image(const std::filesystem::path& file);
// Fails the running test when the file cannot be written.
void write_png(const std::filesystem::path& file, const Picture& picture);
// A valid RGB PNG of black pixels of any size in a few bytes a kilopixel:
// what an image that decodes to far more than its file looks like.
std::string black_png(uint32_t width, uint32_t height);
// A 24-bit BMP file of the picture (alpha dropped): its rows stored
// bottom-up as usual, or top-down, which the header tells by a negative height.
std::string bmp_file(const Picture& picture, bool top_down);

}  // namespace tovak::test
