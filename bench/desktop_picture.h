#pragma once
// A desktop-like RGB picture for encoder benchmarks: flat panels, text-like
// stripes and a gradient, like a screenshot.
#include <cstdint>
#include <vector>

namespace tovak::bench {

inline std::vector<uint8_t> desktop_picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            bool panel = (x / 320 + y / 180) % 2 == 0;
            bool text = (y % 18 < 12) && ((x * 7 + y * 3) % 11 < 4) && (x % 640 < 400);
            uint8_t base = panel ? 240 : static_cast<uint8_t>(40 + (x + y) % 160);
            p[0] = text ? 20 : base;
            p[1] = text ? 20 : static_cast<uint8_t>(base - 10);
            p[2] = text ? 30 : static_cast<uint8_t>(base / 2 + 60);
        }
    return rgb;
}

}  // namespace tovak::bench
