#include <algorithm>
#include <limits>

#include "core/ocr/ocr.h"

namespace tovak::ocr {

namespace {

uint32_t doubled(uint32_t v) {
    return v > std::numeric_limits<uint32_t>::max() / 2 ? std::numeric_limits<uint32_t>::max() : v * 2;
}

// Linear (triangle filter) resampling of one channel to twice the size along
// both axes: output sample i sits at source position (i + 0.5) / 2 - 0.5, so
// each output mixes its nearest source sample 3:1 with the neighbour on its
// side, edges clamped.
std::vector<uint8_t> upscale_2x(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height, uint32_t out_w,
                                uint32_t out_h) {
    auto src_pair = [](uint32_t i, uint32_t n) {
        const uint32_t near = std::min(i / 2, n - 1);
        uint32_t far = near;
        if (i % 2 == 0) {
            if (near > 0) far = near - 1;
        } else if (near + 1 < n) {
            far = near + 1;
        }
        return std::pair{near, far};
    };
    // Rows first into a float buffer, then columns.
    std::vector<float> wide(size_t(out_w) * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.data() + size_t(y) * width;
        for (uint32_t x = 0; x < out_w; ++x) {
            auto [n, f] = src_pair(x, width);
            wide[size_t(y) * out_w + x] = 0.75f * row[n] + 0.25f * row[f];
        }
    }
    std::vector<uint8_t> out(size_t(out_w) * out_h);
    for (uint32_t y = 0; y < out_h; ++y) {
        auto [n, f] = src_pair(y, height);
        const float* a = wide.data() + size_t(n) * out_w;
        const float* b = wide.data() + size_t(f) * out_w;
        uint8_t* dst = out.data() + size_t(y) * out_w;
        for (uint32_t x = 0; x < out_w; ++x) {
            const float v = 0.75f * a[x] + 0.25f * b[x] + 0.5f;
            dst[x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return out;
}

int32_t half_toward_zero(int64_t v) { return static_cast<int32_t>(v / 2); }

Rect map_back(const Rect& r, int32_t ox, int32_t oy) {
    const int32_t x = static_cast<int32_t>(ox + int64_t{half_toward_zero(int64_t{r.x} - ox)});
    const int32_t y = static_cast<int32_t>(oy + int64_t{half_toward_zero(int64_t{r.y} - oy)});
    const int32_t w = std::max<int32_t>(1, half_toward_zero(int64_t{r.width} + 1));
    const int32_t h = std::max<int32_t>(1, half_toward_zero(int64_t{r.height} + 1));
    return make_rect(x, y, w, h);
}

}  // namespace

RgbaImage dark_preprocess(const RgbaImage& image) {
    const size_t count = size_t(image.width) * image.height;
    if (image.pixels.size() / 4 < count) return image;
    std::vector<uint8_t> grey(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image.pixels.data() + i * 4;
        const uint32_t g = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        const float inverted = static_cast<float>(255 - static_cast<int>(g));
        const float v = (inverted - 128.0f) * 1.35f + 128.0f;
        grey[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    RgbaImage out;
    out.width = doubled(image.width);
    out.height = doubled(image.height);
    if (count == 0) return out;
    const std::vector<uint8_t> big = upscale_2x(grey, image.width, image.height, out.width, out.height);
    out.pixels.resize(big.size() * 4);
    for (size_t i = 0; i < big.size(); ++i) {
        uint8_t* d = out.pixels.data() + i * 4;
        d[0] = d[1] = d[2] = big[i];
        d[3] = 255;
    }
    return out;
}

std::vector<OcrLine> rescale_from_2x(std::vector<OcrLine> lines, int32_t origin_x, int32_t origin_y) {
    for (OcrLine& line : lines) {
        line.rect = map_back(line.rect, origin_x, origin_y);
        for (OcrWord& w : line.words) w.rect = map_back(w.rect, origin_x, origin_y);
    }
    return lines;
}

}  // namespace tovak::ocr
