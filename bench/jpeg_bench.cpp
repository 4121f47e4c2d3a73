// JPEG encoding of one viewer frame: libjpeg-turbo (linux build) against the
// stb writer (the windows build's encoder), on a 1080p desktop-like picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "backend/jpeg.h"
#include "desktop_picture.h"

namespace {

template <std::vector<uint8_t> (*Encode)(const uint8_t*, uint32_t, uint32_t, int)>
void BM_Encode(benchmark::State& state) {
    uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    auto rgb = tovak::bench::desktop_picture(w, h);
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
