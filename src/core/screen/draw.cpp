#include "core/screen/draw.h"

#include <algorithm>
#include <string>

namespace tovak::screen {

namespace {

struct Glyph {
    char32_t c;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {U'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}},
    {U'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {U'2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}},
    {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {U'6', {0x0E, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x0E}},
    {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {U'@', {0x0E, 0x11, 0x17, 0x15, 0x16, 0x10, 0x0E}},
    {U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

// Next character of UTF-8 text; a malformed byte counts as one character.
char32_t next_char(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    i += len;
    return c;
}

inline void put(RgbaImage& image, int64_t x, int64_t y, Rgba colour) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = image.pixels.data() + (size_t(y) * image.width + size_t(x)) * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

// An integer member of a rectangle object: 0 when missing or not an integer;
// wider integers are truncated to their low 32 bits.
int32_t rect_int(const Json& rect, const char* key) {
    auto it = rect.find(key);
    if (it == rect.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(it->get<uint64_t>()));
    if (it->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(it->get<int64_t>()));
    return 0;
}

}  // namespace

const uint8_t* glyph_rows(char32_t c) {
    if (c == U'e') c = U'E';
    if (c == U't') c = U'T';
    for (const auto& g : kFont)
        if (g.c == c) return g.rows;
    return nullptr;
}

void draw_text(RgbaImage& image, int32_t x, int32_t y, std::string_view text, Rgba colour) {
    int64_t left = x;
    for (size_t i = 0; i < text.size(); left += 6) {
        const uint8_t* rows = glyph_rows(next_char(text, i));
        if (!rows) continue;
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (rows[r] & (0x10 >> col)) put(image, left + col, int64_t(y) + r, colour);
    }
}

void fill_rect(RgbaImage& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgba colour) {
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t(image.width) - 1);
    y1 = std::min<int64_t>(y1, int64_t(image.height) - 1);
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) put(image, x, y, colour);
}

void draw_grid(RgbaImage& image, int32_t left, int32_t top) {
    const int64_t w = image.width, h = image.height;
    for (int64_t x = 0; x < w; x += 100) {
        fill_rect(image, x, 0, x, h - 1, kGridLine);
        int64_t right = std::min(x + 46, w - 1);
        if (h >= 3 && x + 2 <= right) {
            fill_rect(image, x + 2, 2, right, std::min<int64_t>(13, h - 1), kGridLabelBackground);
            draw_text(image, static_cast<int32_t>(x + 4), 4, std::to_string(int64_t(left) + x), kGridLabelText);
        }
    }
    for (int64_t y = 0; y < h; y += 100) {
        fill_rect(image, 0, y, w - 1, y, kGridLine);
        int64_t bottom = std::min(y + 13, h - 1);
        if (w - 1 >= 2 && y + 2 <= bottom) {
            fill_rect(image, 2, y + 2, std::min<int64_t>(46, w - 1), bottom, kGridLabelBackground);
            draw_text(image, 4, static_cast<int32_t>(y + 4), std::to_string(int64_t(top) + y), kGridLabelText);
        }
    }
}

void draw_elements(RgbaImage& image, int32_t left, int32_t top, const Json& elements) {
    if (!elements.is_array()) return;
    const int64_t W = image.width, H = image.height;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Json& el = elements[i];
        if (!el.is_object()) continue;
        auto rect_it = el.find("rect");
        const Json& rect = rect_it != el.end() ? *rect_it : el;
        if (!rect.is_object()) continue;
        int64_t x = int64_t(rect_int(rect, "x")) - left;
        int64_t y = int64_t(rect_int(rect, "y")) - top;
        int64_t width = rect_int(rect, "width");
        int64_t height = rect_int(rect, "height");
        if (width < 2 || height < 2 || x + width < 0 || y >= H || x >= W || y + height < 0) continue;

        Rgba c = kElementPalette[i % kElementPalette.size()];
        int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
        int64_t x1 = std::min(x + width, W - 1), y1 = std::min(y + height, H - 1);
        fill_rect(image, x0, y0, x1, std::min(y0 + 1, H - 1), c);
        fill_rect(image, x0, std::max<int64_t>(y1 - 1, 0), x1, y1, c);
        fill_rect(image, x0, y0, std::min(x0 + 1, W - 1), y1, c);
        fill_rect(image, std::max<int64_t>(x1 - 1, 0), y0, x1, y1, c);

        auto ref = el.find("ref");
        std::string label = ref != el.end() && ref->is_string() ? ref->get<std::string>()
                                                                 : "#" + std::to_string(i + 1);
        int64_t lw = std::max<int64_t>(6 * int64_t(label.size()) + 6, 24);
        int64_t ly = std::max<int64_t>(y, 13);
        int64_t label_right = std::min(x0 + lw, W - 1);
        if (ly - 13 <= H - 1 && x0 <= label_right)
            fill_rect(image, x0, ly - 13, label_right, std::min(ly - 2, H - 1), c);
        draw_text(image, static_cast<int32_t>(x0 + 3), static_cast<int32_t>(ly - 11), label, kElementLabelText);
    }
}

}  // namespace tovak::screen
