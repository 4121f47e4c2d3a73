#pragma once
// Drawing on RGBA pictures: the 5x7 bitmap font, the coordinate grid and the
// boxes and labels of UI elements. Pure functions; every write is clipped to
// the picture, so no coordinate can reach outside the buffer.
#include <array>
#include <cstdint>
#include <string_view>

#include "support/image.h"
#include "support/json.h"

namespace tovak::screen {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kGridLine{0, 215, 255, 255};
inline constexpr Rgba kGridLabelBackground{0, 0, 0, 255};
inline constexpr Rgba kGridLabelText{0, 255, 255, 255};
inline constexpr Rgba kElementLabelText{255, 255, 255, 255};
inline constexpr std::array<Rgba, 6> kElementPalette{{
    {255, 59, 48, 255},
    {52, 199, 89, 255},
    {0, 122, 255, 255},
    {255, 149, 0, 255},
    {175, 82, 222, 255},
    {255, 45, 85, 255},
}};

// The seven row values (bit 0x10 = leftmost column) of a glyph, or nullptr for
// a character the font leaves blank.
const uint8_t* glyph_rows(char32_t c);

// Draws `text` (UTF-8) with its top-left corner at (x, y): one glyph every 6
// pixels, clipped at every edge. Characters without a glyph take their place blank.
void draw_text(RgbaImage& image, int32_t x, int32_t y, std::string_view text, Rgba colour);

// Fills the inclusive rectangle [x0, x1] x [y0, y1], clipped to the picture.
void fill_rect(RgbaImage& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgba colour);

// Lines every 100 pixels from the picture's corner with their desktop coordinate
// (picture coordinate plus `left` or `top`) as labels.
void draw_grid(RgbaImage& image, int32_t left, int32_t top);

// Outlines and labels each element of the JSON array `elements` (UI element
// objects with a "rect", or bare rectangles), shifting desktop coordinates by
// the capture's `left` and `top`. Entries that are not objects are skipped but
// still take their colour from the palette.
void draw_elements(RgbaImage& image, int32_t left, int32_t top, const Json& elements);

}  // namespace tovak::screen
