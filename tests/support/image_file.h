#pragma once
// Image files the tests write (pages to read) and read back (screenshots).
#include <cstdint>
#include <filesystem>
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

}  // namespace tovak::test
