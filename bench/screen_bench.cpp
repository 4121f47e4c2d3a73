// Screenshot hot paths on a full-screen-sized picture: PNG and JPEG encoding,
// the grid, element boxes and the Lanczos resize.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/screen/draw.h"
#include "core/screen/resize.h"
#include "support/image.h"

namespace {

using tovak::RgbaImage;

// A desktop-like picture: flat areas, gradients and some text-like detail.
RgbaImage desktop(uint32_t w, uint32_t h) {
    RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixels.data() + (size_t(y) * w + x) * 4;
            bool window = x > w / 8 && x < w * 7 / 8 && y > h / 8 && y < h * 7 / 8;
            seed = seed * 1103515245u + 12345u;
            bool ink = window && (y / 14) % 2 == 0 && ((seed >> 16) & 7) == 0;
            p[0] = ink ? 20 : window ? 240 : uint8_t(x * 255 / w);
            p[1] = ink ? 20 : window ? 240 : uint8_t(y * 255 / h);
            p[2] = ink ? 20 : window ? 245 : 160;
            p[3] = 255;
        }
    return img;
}

const RgbaImage& full_hd() {
    static RgbaImage img = desktop(1920, 1080);
    return img;
}

void BM_EncodePng(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tovak::encode_png(full_hd()));
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg75(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tovak::encode_jpeg(full_hd(), 75));
}
BENCHMARK(BM_EncodeJpeg75)->Unit(benchmark::kMillisecond);

void BM_Grid(benchmark::State& state) {
    RgbaImage img = full_hd();
    for (auto _ : state) {
        tovak::screen::draw_grid(img, -1920, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Grid)->Unit(benchmark::kMicrosecond);

void BM_Elements350(benchmark::State& state) {
    RgbaImage img = full_hd();
    tovak::Json elements = tovak::Json::array();
    for (int i = 0; i < 350; ++i)
        elements.push_back({{"ref", "@e" + std::to_string(i + 1)},
                            {"rect", {{"x", (i * 97) % 1800}, {"y", (i * 53) % 1000}, {"width", 120}, {"height", 28}}}});
    for (auto _ : state) {
        tovak::screen::draw_elements(img, 0, 0, elements);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Elements350)->Unit(benchmark::kMicrosecond);

void BM_ResizeHalf(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tovak::screen::resize_lanczos3(full_hd(), 960, 540));
}
BENCHMARK(BM_ResizeHalf)->Unit(benchmark::kMillisecond);

void BM_ResizeUp125(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tovak::screen::resize_lanczos3(full_hd(), 2400, 1350));
}
BENCHMARK(BM_ResizeUp125)->Unit(benchmark::kMillisecond);

}  // namespace
