// Size and time per quality of every JPEG encoder this build offers, on
// desktop-like pictures of the viewer's frame sizes. Built in both builds, so
// the windows build can be measured under Wine:
//   wine build/windows/bench/jpeg_quality.exe [runs]
// One line per encoder, size and quality: name WxH qQ bytes median_ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "backend/jpeg.h"
#include "desktop_picture.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::pair<uint32_t, uint32_t> sizes[] = {{960, 768}, {1440, 810}};
    const int qualities[] = {15, 35, 50, 65, 75, 95};
    std::printf("%-6s %-10s %-4s %10s %10s\n", "coder", "size", "q", "bytes", "median_ms");
    for (auto [w, h] : sizes) {
        const auto rgb = tovak::bench::desktop_picture(w, h);
        for (auto [name, encode] : tovak::jpeg::available_encoders()) {
            for (int q : qualities) {
                std::vector<double> ms;
                size_t bytes = 0;
                try {
                    for (int i = 0; i < runs; ++i) {
                        auto start = std::chrono::steady_clock::now();
                        bytes = encode(rgb.data(), w, h, q).size();
                        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    }
                } catch (const std::exception& e) {
                    std::printf("%-6s %4ux%-5u q%-3d failed: %s\n", name, w, h, q, e.what());
                    continue;
                }
                std::sort(ms.begin(), ms.end());
                std::printf("%-6s %4ux%-5u q%-3d %10zu %10.2f\n", name, w, h, q, bytes, ms[ms.size() / 2]);
            }
        }
    }
    return 0;
}
