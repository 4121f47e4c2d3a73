#include <algorithm>
#include <limits>

#include "core/ocr/ocr.h"
#include "core/screen/resize.h"

namespace tovak::ocr {

namespace {

uint32_t doubled(uint32_t v) {
    return v > std::numeric_limits<uint32_t>::max() / 2 ? std::numeric_limits<uint32_t>::max() : v * 2;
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
    RgbaImage grey = image;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = grey.pixels.data() + i * 4;
        const uint32_t g = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        const float inverted = static_cast<float>(255 - static_cast<int>(g));
        const float v = (inverted - 128.0f) * 1.35f + 128.0f;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
        p[3] = 255;
    }
    if (count == 0) {
        RgbaImage out;
        out.width = doubled(image.width);
        out.height = doubled(image.height);
        return out;
    }
    // The triangle filter at twice the size mixes each output's nearest source
    // sample 3:1 with the neighbour on its side, edges clamped.
    return screen::resize_triangle(grey, doubled(image.width), doubled(image.height));
}

std::vector<OcrLine> rescale_from_2x(std::vector<OcrLine> lines, int32_t origin_x, int32_t origin_y) {
    for (OcrLine& line : lines) {
        line.rect = map_back(line.rect, origin_x, origin_y);
        for (OcrWord& w : line.words) w.rect = map_back(w.rect, origin_x, origin_y);
    }
    return lines;
}

}  // namespace tovak::ocr
