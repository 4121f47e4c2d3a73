#include "core/screen/capture.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::screen {

int32_t parse_i32(std::string_view text) {
    if (text.empty()) throw Error("cannot parse integer from empty string");
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
        if (text.size() == 1) throw Error("invalid digit found in string");
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw Error("invalid digit found in string");
        // Digits are read left to right and the first fault ends the parse,
        // so an overflow is reported even when a bad character follows.
        value = value * 10 + (negative ? -(c - '0') : (c - '0'));
        if (value > std::numeric_limits<int32_t>::max()) throw Error("number too large to fit in target type");
        if (value < std::numeric_limits<int32_t>::min()) throw Error("number too small to fit in target type");
    }
    return static_cast<int32_t>(value);
}

Rect parse_region(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        parts.push_back(trim_unicode(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 4) throw Error("Region must be 'x,y,width,height'");
    int32_t x = parse_i32(parts[0]);
    int32_t y = parse_i32(parts[1]);
    int32_t width = parse_i32(parts[2]);
    int32_t height = parse_i32(parts[3]);
    if (width < 1 || height < 1) throw Error("Region width and height must be > 0");
    return make_rect(x, y, width, height);
}

ScreenCapture capture_region(std::optional<uint64_t> monitor, const std::optional<std::string>& window,
                             std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                             const std::optional<std::string>& region, bool focus) {
    std::optional<Rect> rect;
    if (region) rect = with_context("Invalid region '" + *region + "'", [&] { return parse_region(*region); });
    return win32::capture_screen(monitor, window, hwnd, title, rect, focus);
}

Json pixel_result(int32_t x, int32_t y, const std::vector<uint8_t>& pixels) {
    if (pixels.size() < 4)
        throw Error("Failed to read pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    const uint8_t r = pixels[0], g = pixels[1], b = pixels[2];
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", r, g, b);
    return {{"x", x}, {"y", y}, {"r", r}, {"g", g}, {"b", b}, {"hex", hex}};
}

}  // namespace tovak::screen
