// JPEG encoding of one viewer frame: libjpeg-turbo (linux build) against the
// stb writer (the windows build's encoder), on a 1080p desktop-like picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backend/jpeg.h"

namespace {

// Flat panels, text-like stripes and a gradient, like a desktop screenshot.
std::vector<uint8_t> desktop_picture(uint32_t w, uint32_t h) {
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

template <std::vector<uint8_t> (*Encode)(const uint8_t*, uint32_t, uint32_t, int)>
void BM_Encode(benchmark::State& state) {
    uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    auto rgb = desktop_picture(w, h);
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = Encode(rgb.data(), w, h, 50);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Encode<tovak::jpeg::encode_rgb>)->Name("turbo")->Args({1920, 1080})->Args({1440, 810})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<tovak::jpeg::encode_rgb_stb>)->Name("stb")->Args({1920, 1080})->Args({1440, 810})->Unit(benchmark::kMillisecond);

}  // namespace
