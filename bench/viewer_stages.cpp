// Where a desktop viewer frame's time goes: capture of the primary display,
// downscale, change key, JPEG and the frame message, timed one stage at a
// time. Built in both builds; the windows build measures the real capture
// under Wine:
//   wine build/windows/bench/viewer_stages.exe [cycles] [scale_percent] [quality]
// Buffers are reused between cycles as the frame thread reuses them.
// Prints one JSON line with the median milliseconds of each stage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "core/view/frame.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 75;
    const int quality = argc > 3 ? std::atoi(argv[3]) : 50;
    auto source = tovak::view::display_frame_source(std::nullopt);
    std::vector<double> capture, downscale, key, encode, message, total;
    tovak::win32::ScreenCapture cap;
    tovak::view::RgbPicture pic;
    size_t jpeg_bytes = 0;
    uint32_t w = 0, h = 0, pw = 0, ph = 0;
    try {
        for (int i = 0; i < cycles; ++i) {
            auto t0 = clock_type::now();
            source(cap);
            capture.push_back(ms_since(t0));
            auto t1 = clock_type::now();
            tovak::view::downscale_rgba_into(cap.pixels, cap.width, cap.height, static_cast<float>(scale) / 100.0f,
                                             pic);
            downscale.push_back(ms_since(t1));
            auto t2 = clock_type::now();
            volatile uint64_t k = tovak::view::change_key(pic);
            (void)k;
            key.push_back(ms_since(t2));
            auto t3 = clock_type::now();
            auto jpeg = tovak::view::encode_jpeg_frame(pic, static_cast<uint8_t>(quality));
            encode.push_back(ms_since(t3));
            auto t4 = clock_type::now();
            auto msg = tovak::view::frame_message(cap.width, cap.height, jpeg);
            message.push_back(ms_since(t4));
            total.push_back(ms_since(t0));
            jpeg_bytes = jpeg.size();
            w = cap.width, h = cap.height, pw = pic.width, ph = pic.height;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "viewer_stages: %s\n", e.what());
        return 1;
    }
    std::printf(
        "{\"capture\": \"%ux%u\", \"picture\": \"%ux%u\", \"quality\": %d, \"jpeg_bytes\": %zu, "
        "\"ms\": {\"capture\": %.2f, \"downscale\": %.2f, \"key\": %.2f, \"encode\": %.2f, \"message\": %.2f, "
        "\"total\": %.2f}}\n",
        w, h, pw, ph, quality, jpeg_bytes, median(capture), median(downscale), median(key), median(encode),
        median(message), median(total));
    return 0;
}
