#include <cmath>
#include <limits>

#include "core/ocr/ocr.h"

namespace tovak::ocr {

namespace {

int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t size_or_zero(double v) {
    const int32_t n = round_coord(v);
    return n < 1 ? 0 : n;
}

Rect shifted_rect(double x, double y, double width, double height, int32_t ox, int32_t oy) {
    return make_rect(saturate(int64_t{round_coord(x)} + ox), saturate(int64_t{round_coord(y)} + oy),
                     size_or_zero(width), size_or_zero(height));
}

}  // namespace

int32_t round_coord(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::round(v));  // halves away from zero
}

std::vector<OcrLine> lines_from_recognized(const std::vector<win32::RecognizedLine>& lines, int32_t origin_x,
                                           int32_t origin_y) {
    std::vector<OcrLine> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const win32::RecognizedLine& src = lines[i];
        OcrLine line;
        line.ref = "@t" + std::to_string(i + 1);
        line.text = src.text;
        // The union is taken in single precision, as the recognizer's boxes are.
        float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
        float max_r = -std::numeric_limits<float>::max(), max_b = -std::numeric_limits<float>::max();
        for (const win32::RecognizedWord& w : src.words) {
            line.words.push_back({w.text, shifted_rect(w.x, w.y, w.width, w.height, origin_x, origin_y)});
            const float right = w.x + w.width, bottom = w.y + w.height;
            if (!std::isnan(w.x)) min_x = std::min(min_x, w.x);
            if (!std::isnan(w.y)) min_y = std::min(min_y, w.y);
            if (!std::isnan(right)) max_r = std::max(max_r, right);
            if (!std::isnan(bottom)) max_b = std::max(max_b, bottom);
        }
        if (src.words.empty()) {
            line.rect = make_rect(origin_x, origin_y, 0, 0);
        } else {
            const float width = max_r - min_x, height = max_b - min_y;
            line.rect = shifted_rect(min_x, min_y, width, height, origin_x, origin_y);
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<OcrLine> winrt_recognize(win32::OcrEngine& engine, const RgbaImage& image, int32_t origin_x,
                                     int32_t origin_y, const std::optional<std::string>& language) {
    return lines_from_recognized(engine.recognize(image, language), origin_x, origin_y);
}

}  // namespace tovak::ocr
