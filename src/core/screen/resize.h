#pragma once
// Resizing of screenshots: the size rule of the --scale factor and Lanczos
// (radius 3) and triangle (radius 1) resamplers over RGBA pictures.
#include <cstdint>
#include <optional>
#include <utility>

#include "support/image.h"

namespace tovak::screen {

// The written size for a scale factor: none (keep the capture size) unless
// `scale` > 0 and differs from 1 by more than 0.001; otherwise each side is
// round(side x scale), halves away from zero, clamped to 1..4294967295.
std::optional<std::pair<uint32_t, uint32_t>> scaled_size(uint32_t width, uint32_t height, double scale);

// Resamples `image` to new_width x new_height with the Lanczos filter of
// radius 3 (widened by the reduction factor when shrinking). Every channel is
// filtered alike; results are rounded and clamped to 0..255.
// Throws tovak::Error when the result would not fit in memory.
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t new_width, uint32_t new_height);

// The same with the triangle (bilinear) filter of radius 1.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t new_width, uint32_t new_height);

}  // namespace tovak::screen
