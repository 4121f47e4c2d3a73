#include "core/screen/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/error.h"

namespace tovak::screen {

namespace {

constexpr double kLanczosRadius = 3.0;
// Largest picture the resampler makes: 2^28 pixels (1 GiB of RGBA).
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < kLanczosRadius ? sinc(x) * sinc(x / kLanczosRadius) : 0.0; }

double triangle(double x) { return std::max(0.0, 1.0 - std::abs(x)); }

// A resampling filter: its kernel and the radius outside which it is zero.
struct Filter {
    double (*kernel)(double);
    double radius;
};

// The taps of one output coordinate: source indexes first..first+weights.size()-1.
struct Taps {
    uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Taps> make_taps(uint32_t src, uint32_t dst, Filter filter) {
    const double ratio = double(src) / double(dst);
    const double filter_scale = std::max(ratio, 1.0);
    const double support = filter.radius * filter_scale;
    std::vector<Taps> out(dst);
    for (uint32_t o = 0; o < dst; ++o) {
        double centre = (double(o) + 0.5) * ratio;
        int64_t lo = std::max<int64_t>(int64_t(std::floor(centre - support)), 0);
        int64_t hi = std::min<int64_t>(int64_t(std::ceil(centre + support)), int64_t(src));
        Taps& t = out[o];
        t.first = static_cast<uint32_t>(lo);
        double sum = 0.0;
        std::vector<double> w;
        for (int64_t s = lo; s < hi; ++s) {
            double v = filter.kernel((double(s) + 0.5 - centre) / filter_scale);
            w.push_back(v);
            sum += v;
        }
        if (w.empty() || sum == 0.0) {  // only a kernel narrower than one source pixel gets here
            t.first = static_cast<uint32_t>(std::min<int64_t>(int64_t(centre), int64_t(src) - 1));
            t.weights = {1.0f};
            continue;
        }
        t.weights.reserve(w.size());
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    }
    return out;
}

// Rounded to nearest (halves up) and clamped; cheaper than std::round per sample.
inline uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> scaled_size(uint32_t width, uint32_t height, double scale) {
    if (!(scale > 0.0) || !(std::abs(scale - 1.0) > 0.001)) return std::nullopt;
    auto side = [scale](uint32_t v) {
        double r = std::round(double(v) * scale);  // halves away from zero
        if (!(r >= 1.0)) return uint32_t(1);
        if (r >= 4294967295.0) return uint32_t(4294967295u);
        return static_cast<uint32_t>(r);
    };
    return std::make_pair(side(width), side(height));
}

namespace {

RgbaImage resize_with(const RgbaImage& image, uint32_t new_width, uint32_t new_height, Filter filter) {
    if (uint64_t(new_width) * new_height > kMaxPixels)
        throw Error("Scaled image size " + std::to_string(new_width) + "x" + std::to_string(new_height) +
                    " is too large");
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < size_t(image.width) * image.height * 4)
        throw Error("Cannot resize an empty image");
    const uint32_t sw = image.width, sh = image.height;
    RgbaImage out;
    out.width = new_width;
    out.height = new_height;
    out.pixels.resize(size_t(new_width) * new_height * 4);
    if (new_width == 0 || new_height == 0) return out;

    // Separable passes. Each output row needs a few consecutive source rows
    // resampled horizontally; those rows come in increasing order, so a ring of
    // as many rows as the widest vertical filter holds them, instead of a whole
    // intermediate picture (cheaper in memory and in page faults).
    const auto xt = make_taps(sw, new_width, filter);
    const auto yt = make_taps(sh, new_height, filter);
    const size_t stride = size_t(new_width) * 4;
    size_t ring_rows = 1;
    for (const Taps& t : yt) ring_rows = std::max(ring_rows, t.weights.size());
    std::vector<float> ring(ring_rows * stride);
    std::vector<int64_t> ring_source(ring_rows, -1);  // source row held by each slot

    auto horizontal = [&](uint32_t y, float* dst) {
        const uint8_t* row = image.pixels.data() + size_t(y) * sw * 4;
        for (uint32_t x = 0; x < new_width; ++x) {
            const Taps& t = xt[x];
            float acc[4] = {0, 0, 0, 0};
            const uint8_t* p = row + size_t(t.first) * 4;
            for (float w : t.weights) {
                acc[0] += w * p[0];
                acc[1] += w * p[1];
                acc[2] += w * p[2];
                acc[3] += w * p[3];
                p += 4;
            }
            std::copy(acc, acc + 4, dst + size_t(x) * 4);
        }
    };

    std::vector<float> acc(stride);
    for (uint32_t y = 0; y < new_height; ++y) {
        const Taps& t = yt[y];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uint32_t source = t.first + static_cast<uint32_t>(k);
            const size_t slot = source % ring_rows;
            float* src = ring.data() + slot * stride;
            if (ring_source[slot] != source) {
                horizontal(source, src);
                ring_source[slot] = source;
            }
            const float w = t.weights[k];
            for (size_t i = 0; i < stride; ++i) acc[i] += w * src[i];
        }
        uint8_t* dst = out.pixels.data() + size_t(y) * stride;
        for (size_t i = 0; i < stride; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t new_width, uint32_t new_height) {
    return resize_with(image, new_width, new_height, {lanczos3, kLanczosRadius});
}

RgbaImage resize_triangle(const RgbaImage& image, uint32_t new_width, uint32_t new_height) {
    return resize_with(image, new_width, new_height, {triangle, 1.0});
}

}  // namespace tovak::screen
