// The pure drawing of screenshots: bitmap font, grid, element boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/screen/draw.h"
#include "core/screen/screenshot.h"

namespace tovak::screen {
namespace {

RgbaImage blank(uint32_t w, uint32_t h, Rgba fill = {10, 20, 30, 255}) {
    RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        img.pixels[i * 4 + 0] = fill.r;
        img.pixels[i * 4 + 1] = fill.g;
        img.pixels[i * 4 + 2] = fill.b;
        img.pixels[i * 4 + 3] = fill.a;
    }
    return img;
}

Rgba at(const RgbaImage& img, int x, int y) {
    const uint8_t* p = img.pixels.data() + (size_t(y) * img.width + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A picture with a soft gradient (blue always 90, which no drawing colour has),
// so that the pixels the drawing left alone can be told apart.
RgbaImage gradient(uint32_t w, uint32_t h) {
    RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(40 + x * 120 / w);
            p[1] = uint8_t(40 + y * 120 / h);
            p[2] = 90;
            p[3] = 255;
        }
    return img;
}

// Columns of `img` in rows [y, y+7) that hold `colour`, as glyph row bitmaps
// read from x with 5 columns.
std::vector<uint8_t> read_glyph(const RgbaImage& img, int x, int y, Rgba colour) {
    std::vector<uint8_t> rows;
    for (int r = 0; r < 7; ++r) {
        uint8_t v = 0;
        for (int c = 0; c < 5; ++c)
            if (at(img, x + c, y + r) == colour) v |= uint8_t(0x10 >> c);
        rows.push_back(v);
    }
    return rows;
}

// The seven row values of a glyph of the font.
std::vector<uint8_t> glyph(char32_t c) {
    const uint8_t* rows = glyph_rows(c);
    return rows ? std::vector<uint8_t>(rows, rows + 7) : std::vector<uint8_t>(7, 0);
}

constexpr Rgba kBg{10, 20, 30, 255};
constexpr Rgba kInk{1, 2, 3, 255};

TEST(BitmapFont, GlyphTable) {
    struct Case {
        char32_t c;
        std::vector<uint8_t> rows;
    } cases[] = {
        {U'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}}, {U'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
        {U'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {U'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {U'2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}}, {U'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
        {U'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {U'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {U'6', {0x0E, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x0E}}, {U'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {U'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {U'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
        {U'@', {0x0E, 0x11, 0x17, 0x15, 0x16, 0x10, 0x0E}}, {U'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
        {U'e', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {U't', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    };
    for (const auto& c : cases) {
        const uint8_t* rows = glyph_rows(c.c);
        ASSERT_NE(rows, nullptr) << uint32_t(c.c);
        EXPECT_EQ(std::vector<uint8_t>(rows, rows + 7), c.rows) << uint32_t(c.c);
        // Drawn, the glyph shows exactly those bits.
        RgbaImage img = blank(8, 9);
        std::string text;
        text += static_cast<char>(c.c);
        draw_text(img, 1, 1, text, kInk);
        EXPECT_EQ(read_glyph(img, 1, 1, kInk), c.rows) << uint32_t(c.c);
    }
    for (char32_t c : {U' ', U'a', U'A', U'x', U'.', U'\u00e9'}) EXPECT_EQ(glyph_rows(c), nullptr) << uint32_t(c);
}

TEST(BitmapFont, AdvanceAndBlankCharacters) {
    // "@e12" takes four advances of 6 pixels; "ab" draws nothing but moves on by 12.
    RgbaImage img = blank(40, 9);
    draw_text(img, 0, 0, "@e12", kInk);
    EXPECT_EQ(read_glyph(img, 18, 0, kInk), std::vector<uint8_t>({0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}));
    for (int y = 0; y < 9; ++y) {
        EXPECT_EQ(at(img, 5, y), kBg);  // the blank column between glyphs
        EXPECT_EQ(at(img, 23, y), kBg);
        for (int x = 24; x < 40; ++x) EXPECT_EQ(at(img, x, y), kBg);
    }
    RgbaImage a = blank(30, 9), b = blank(30, 9);
    draw_text(a, 0, 0, "ab1", kInk);
    draw_text(b, 12, 0, "1", kInk);
    EXPECT_EQ(a.pixels, b.pixels);
    // A multi-byte character takes one place, not one per byte.
    RgbaImage c = blank(30, 9);
    draw_text(c, 0, 0, "\xC3\xA9\xE2\x82\xAC" "1", kInk);
    EXPECT_EQ(c.pixels, b.pixels);
    // Empty text draws nothing.
    RgbaImage d = blank(5, 5);
    draw_text(d, 0, 0, "", kInk);
    EXPECT_EQ(d.pixels, blank(5, 5).pixels);
}

TEST(BitmapFont, ClipsAtEveryEdge) {
    // "8" at (-3, -4) on a 4 x 4 picture: only its rows 4..6 and columns 3..4 land inside.
    RgbaImage img = blank(4, 4);
    draw_text(img, -3, -4, "8", kInk);
    RgbaImage ref = blank(4, 4);
    for (int r = 4; r < 7; ++r)
        for (int col = 3; col < 5; ++col)
            if (glyph_rows(U'8')[r] & (0x10 >> col)) {
                uint8_t* p = ref.pixels.data() + (size_t(r - 4) * 4 + size_t(col - 3)) * 4;
                p[0] = kInk.r, p[1] = kInk.g, p[2] = kInk.b;
            }
    EXPECT_EQ(img.pixels, ref.pixels);
    EXPECT_EQ(at(img, 1, 0), kInk);  // row 4 of "8" is 0x11: its rightmost column
    // Far outside in every direction: nothing drawn, no overflow.
    RgbaImage far = blank(4, 4);
    draw_text(far, -2147483647 - 1, 2147483600, "8888", kInk);
    draw_text(far, 2147483600, -2147483647 - 1, "8888", kInk);
    draw_text(far, 2147483647, 2147483647, "8888", kInk);
    EXPECT_EQ(far.pixels, blank(4, 4).pixels);
}

TEST(Grid, LinesAndLabelsWithNegativeDesktopCoordinates) {
    // A capture whose left is -1920 and top -100: labels are desktop coordinates.
    RgbaImage img = blank(250, 130);
    draw_grid(img, -1920, -100);
    // Vertical lines at x 0, 100, 200 in every row; horizontal at y 0, 100 everywhere.
    for (int y : {20, 60, 129}) {
        for (int x : {0, 100, 200}) EXPECT_EQ(at(img, x, y), kGridLine) << x << "," << y;
        EXPECT_EQ(at(img, 99, y), kBg);
    }
    for (int x : {60, 249}) {
        EXPECT_EQ(at(img, x, 0), kGridLine);
        EXPECT_EQ(at(img, x, 100), kGridLine);
    }
    // Label backgrounds: vertical line 100 -> rows 2..13, columns 102..146.
    EXPECT_EQ(at(img, 102, 2), kGridLabelBackground);
    EXPECT_EQ(at(img, 146, 13), kGridLabelBackground);
    EXPECT_EQ(at(img, 147, 13), kBg);
    EXPECT_EQ(at(img, 102, 14), kBg);
    // "-1820" at (104, 4): the minus sign then the digits.
    EXPECT_EQ(read_glyph(img, 104, 4, kGridLabelText), std::vector<uint8_t>({0, 0, 0, 0x1F, 0, 0, 0}));
    EXPECT_EQ(read_glyph(img, 110, 4, kGridLabelText), glyph(U'1'));
    EXPECT_EQ(read_glyph(img, 116, 4, kGridLabelText), glyph(U'8'));
    EXPECT_EQ(read_glyph(img, 122, 4, kGridLabelText), glyph(U'2'));
    // Horizontal line y=100 is labelled "0" (top -100 + 100) at (4, 104).
    EXPECT_EQ(read_glyph(img, 4, 104, kGridLabelText), glyph(U'0'));
    // At the corner the label of y=0 ("-100") covers the label of x=0 ("-1920").
    EXPECT_EQ(read_glyph(img, 10, 4, kGridLabelText), glyph(U'1'));
    EXPECT_EQ(read_glyph(img, 16, 4, kGridLabelText), glyph(U'0'));
}

TEST(Grid, NarrowPictureClipsTheLabel) {
    // 30 pixels wide: one vertical line whose label background covers columns 2..29.
    RgbaImage img = blank(30, 20);
    draw_grid(img, 0, 0);
    EXPECT_EQ(at(img, 0, 10), kGridLine);
    for (int x = 1; x < 30; ++x) EXPECT_NE(at(img, x, 10), kGridLine) << x;
    // Row 15 lies below both labels: untouched except the line.
    EXPECT_EQ(at(img, 29, 15), kBg);
    // Tiny pictures: no label at all, no crash.
    for (auto [w, h] : {std::pair{1u, 1u}, {2u, 2u}, {3u, 2u}, {2u, 3u}}) {
        RgbaImage t = blank(w, h);
        draw_grid(t, 5, 5);
        EXPECT_EQ(at(t, 0, 0), kGridLine);
    }
    RgbaImage t = blank(3, 3);
    draw_grid(t, 0, 0);
    EXPECT_EQ(at(t, 2, 2), kGridLabelBackground);  // the y=0 label: rows 2..2, columns 2..2
}

TEST(Elements, OutlineLabelAndPalette) {
    RgbaImage img = blank(200, 60);
    Json elements = Json::array({
        {{"ref", "@e1"}, {"rect", {{"x", 10}, {"y", 5}, {"width", 100}, {"height", 20}}}},
        {{"ref", "@e2"}, {"rect", {{"x", 170}, {"y", 40}, {"width", 1}, {"height", 10}}}},  // too thin
        "not an object",
        {{"rect", {{"x", 120}, {"y", 30}, {"width", 30}, {"height", 20}}}},  // no ref: "#4"
    });
    draw_elements(img, 0, 0, elements);
    Rgba c0 = kElementPalette[0], c3 = kElementPalette[3];
    // Outline of element 0, two pixels thick: rows 5,6 and 24,25; columns 10,11 and 109,110.
    for (int x : {10, 50, 110}) {
        EXPECT_EQ(at(img, x, 5), c0);
        EXPECT_EQ(at(img, x, 6), c0);
        EXPECT_EQ(at(img, x, 24), c0);
        EXPECT_EQ(at(img, x, 25), c0);
    }
    EXPECT_EQ(at(img, 11, 15), c0);
    EXPECT_EQ(at(img, 109, 15), c0);
    EXPECT_EQ(at(img, 12, 15), kBg);
    EXPECT_EQ(at(img, 50, 26), kBg);
    // Its label: background rows 0..11 (ly = 13), columns 10..34 (lw = max(6*3+6, 24) = 24).
    EXPECT_EQ(at(img, 34, 0), c0);
    EXPECT_EQ(at(img, 35, 0), kBg);
    EXPECT_EQ(at(img, 34, 4), c0);  // row 4 inside the label, left of nothing drawn there
    // Label text at (13, 2): "@" then "e" then "1" in white.
    EXPECT_EQ(read_glyph(img, 13, 2, kElementLabelText), glyph(U'@'));
    EXPECT_EQ(read_glyph(img, 19, 2, kElementLabelText), glyph(U'E'));
    // The thin element is not drawn, the string is skipped; both still advance the palette,
    // so the fourth entry is drawn in colour 3 and labelled "#4".
    EXPECT_EQ(at(img, 170, 45), kBg);
    EXPECT_EQ(at(img, 120, 45), c3);
    EXPECT_EQ(read_glyph(img, 123, 19, kElementLabelText), glyph(U'#'));
    EXPECT_EQ(read_glyph(img, 129, 19, kElementLabelText), glyph(U'4'));
}

TEST(Elements, PaletteCyclesEverySix) {
    RgbaImage img = blank(400, 40);
    Json elements = Json::array();
    for (int i = 0; i < 8; ++i)
        elements.push_back({{"ref", "@e" + std::to_string(i + 1)}, {"x", 5 + 48 * i}, {"y", 20}, {"width", 40},
                            {"height", 15}});  // bare rectangles
    draw_elements(img, 0, 0, elements);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(at(img, 5 + 48 * i, 30), kElementPalette[i % 6]) << i;
}

TEST(Elements, ClampingAndOffsets) {
    // Desktop coordinates are shifted by the capture's corner (-1920, 100).
    RgbaImage img = blank(100, 50);
    Json elements = Json::array({
        // Partly left of and above the picture: clipped to column 0 / row 0, label at rows 0..11.
        {{"ref", "@e1"}, {"rect", {{"x", -1930}, {"y", 95}, {"width", 30}, {"height", 20}}}},
        // Runs past the right and bottom edges; its label is cut at the right edge.
        {{"ref", "@e22"}, {"rect", {{"x", -1840}, {"y", 130}, {"width", 500}, {"height", 500}}}},
        // Entirely outside: skipped.
        {{"ref", "@e3"}, {"rect", {{"x", -1820}, {"y", 100}, {"width", 10}, {"height", 10}}}},
        {{"ref", "@e4"}, {"rect", {{"x", -3000}, {"y", 100}, {"width", 10}, {"height", 10}}}},
        // Fractions and missing keys read as 0: width 0 -> skipped.
        {{"ref", "@e5"}, {"rect", {{"x", 10.5}, {"y", 1}, {"height", 10}}}},
        // A rect that is not an object: skipped.
        {{"ref", "@e6"}, {"rect", 7}},
    });
    draw_elements(img, -1920, 100, elements);
    Rgba c0 = kElementPalette[0], c1 = kElementPalette[1];
    EXPECT_EQ(at(img, 0, 0), c0);
    EXPECT_EQ(at(img, 1, 15), c0);
    EXPECT_EQ(at(img, 20, 14), c0);  // bottom rows 14,15 (y1 = -5 + 20)
    EXPECT_EQ(at(img, 2, 8), c0);    // label background, rows 0..11, columns 0..24
    EXPECT_EQ(at(img, 24, 11), c0);
    // Element 2: x 80, y 30 -> clipped to x1 = 99, y1 = 49.
    EXPECT_EQ(at(img, 99, 40), c1);
    EXPECT_EQ(at(img, 98, 40), c1);
    EXPECT_EQ(at(img, 97, 40), kBg);
    EXPECT_EQ(at(img, 90, 49), c1);
    EXPECT_EQ(at(img, 99, 17), c1);  // label rows 17..28, columns 80..99
    EXPECT_EQ(at(img, 80, 28), c1);
    // Nothing else coloured in palette slots 2..5.
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        Rgba p{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
        for (int k = 2; k < 6; ++k) ASSERT_NE(p, kElementPalette[k]);
    }
    // Not an array: nothing happens.
    RgbaImage same = blank(10, 10);
    draw_elements(same, 0, 0, Json::object());
    EXPECT_EQ(same.pixels, blank(10, 10).pixels);
}

TEST(Elements, HugeCoordinatesDoNotOverflow) {
    // Rectangles at the ends of the 32-bit range, with captures at both ends too:
    // each either misses the picture or is clipped to it, never wraps around.
    const Json far = Json::array({
        {{"rect", {{"x", 2147483647}, {"y", 2147483647}, {"width", 2147483647}, {"height", 2147483647}}}},
        {{"rect", {{"x", 2147483647}, {"y", 0}, {"width", 2147483647}, {"height", 10}}}},
    });
    for (auto [left, top] : {std::pair{0, 0}, {-2147483647 - 1, 2147483647}, {2147483647, -2147483647 - 1}}) {
        RgbaImage img = blank(20, 20);
        draw_elements(img, left, top, far);
        EXPECT_EQ(img.pixels, blank(20, 20).pixels) << left << "," << top;
    }

    // A rectangle from the most negative corner over the whole range covers the
    // picture: its outline is clipped to the left and top edges only, as x + width
    // and y + height (-1) lie before the picture.
    RgbaImage img = blank(20, 20);
    draw_elements(img, 0, 0,
                  Json::array({{{"rect",
                                 {{"x", -2147483647LL - 1}, {"y", -2147483647LL - 1}, {"width", 2147483647},
                                  {"height", 2147483647}}}}}));
    EXPECT_EQ(img.pixels, blank(20, 20).pixels);  // x + width = -1 < 0: skipped

    // A coordinate wider than 32 bits keeps its low 32 bits: 4294967306 is 10.
    RgbaImage wide = blank(40, 40), narrow = blank(40, 40);
    draw_elements(wide, 0, 0, Json::array({{{"ref", "@e1"}, {"rect", {{"x", 4294967306LL}, {"y", 20}, {"width", 5}, {"height", 5}}}}}));
    draw_elements(narrow, 0, 0, Json::array({{{"ref", "@e1"}, {"rect", {{"x", 10}, {"y", 20}, {"width", 5}, {"height", 5}}}}}));
    EXPECT_EQ(wide.pixels, narrow.pixels);
    EXPECT_EQ(at(wide, 10, 20), kElementPalette[0]);
    EXPECT_EQ(at(wide, 15, 25), kElementPalette[0]);
}

// How many pixels of `img` have `colour`.
size_t count_of(const RgbaImage& img, Rgba colour) {
    size_t n = 0;
    for (size_t i = 0; i < img.pixels.size(); i += 4)
        n += Rgba{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]} == colour;
    return n;
}

// Whole renderings checked against numbers worked out by hand from the drawing
// rules, not against a picture the drawing code made.
TEST(Rendering, GridWithNegativeDesktopCoordinates) {
    // A 230 x 130 capture at (-1920, -100): vertical lines at x 0, 100 and 200,
    // horizontal ones at y 0 and 100.
    const RgbaImage before = gradient(230, 130);
    RgbaImage img = before;
    draw_grid(img, -1920, -100);

    // Lines: 3 columns of 130 and 2 rows of 230, crossing at 6 pixels; no label
    // background reaches a line.
    EXPECT_EQ(count_of(img, kGridLine), 3u * 130 + 2 * 230 - 6);
    // Label texts: "-100" covers "-1920" at the corner (53 lit pixels), "-1820"
    // (66), "-1720" cut after two columns of its "0" (49) and "0" at y 100 (19).
    EXPECT_EQ(count_of(img, kGridLabelText), 53u + 66 + 49 + 19);
    // Label backgrounds, 12 rows each: columns 2..46 at the corner and at y 100,
    // 102..146 and 202..229 (cut at the edge), less the text drawn on them.
    EXPECT_EQ(count_of(img, kGridLabelBackground), 12u * (45 + 45 + 45 + 28) - (53 + 66 + 49 + 19));
    // The three colours together are all that changed.
    size_t changed = 0;
    for (size_t i = 0; i < img.pixels.size(); i += 4)
        changed += !std::equal(&img.pixels[i], &img.pixels[i + 4], &before.pixels[i]);
    EXPECT_EQ(changed, count_of(img, kGridLine) + count_of(img, kGridLabelText) + count_of(img, kGridLabelBackground));

    EXPECT_EQ(read_glyph(img, 4, 4, kGridLabelText), glyph(U'-'));
    EXPECT_EQ(read_glyph(img, 10, 4, kGridLabelText), glyph(U'1'));  // "-100", not "-1920"
    EXPECT_EQ(read_glyph(img, 16, 4, kGridLabelText), glyph(U'0'));
    EXPECT_EQ(read_glyph(img, 216, 4, kGridLabelText), glyph(U'7'));
    EXPECT_EQ(read_glyph(img, 4, 104, kGridLabelText), glyph(U'0'));
    EXPECT_EQ(at(img, 229, 13), kGridLabelBackground);
    EXPECT_EQ(at(img, 229, 14), at(before, 229, 14));
}

TEST(Rendering, AnnotatedScreenshot) {
    // Element boxes over the grid, given in desktop coordinates of a capture at
    // (-1920, -40); the comments give the picture rectangles.
    const int32_t left = -1920, top = -40;
    auto rect = [&](int x, int y, int w, int h) {
        return Json{{"x", x + left}, {"y", y + top}, {"width", w}, {"height", h}};
    };
    Json elements = Json::array({
        {{"ref", "@e1"}, {"rect", rect(10, 5, 100, 20)}},    // top above row 13: label in rows 0..11
        {{"ref", "@e2"}, {"rect", rect(130, 40, 60, 30)}},   // label just above the outline
        {{"ref", "@e3"}, {"rect", rect(200, 30, 1, 30)}},    // too thin: not drawn, colour used up
        rect(20, 60, 80, 40),                                // a bare rectangle without ref: "#4"
        {{"ref", "@e5"}, {"rect", rect(-15, 110, 50, 25)}},  // cut at the left edge
        {{"ref", "@e12"}, {"rect", rect(295, 90, 80, 80)}},  // past the right and bottom; label cut
        {{"ref", "@e7"}, {"rect", rect(120, 110, 60, 20)}},  // the palette starts again
        {{"ref", "@e8"}, {"rect", rect(200, 100, 50, 30)}},
        {{"ref", "@e9"}, {"rect", rect(400, 10, 30, 30)}},   // outside the picture
    });
    const RgbaImage before = gradient(320, 150);
    ScreenCapture cap;
    cap.width = 320;
    cap.height = 150;
    cap.bounds = make_rect(left, top, 320, 150);
    cap.pixels = before.pixels;
    RgbaImage img = render_screenshot(std::move(cap), elements, true, 1.0);
    ASSERT_EQ(img.width, 320u);
    ASSERT_EQ(img.height, 150u);
    const Rgba c0 = kElementPalette[0], c1 = kElementPalette[1], c3 = kElementPalette[3], c4 = kElementPalette[4],
               c5 = kElementPalette[5];

    // @e1 at (10, 5) to (110, 25): outline two pixels thick, label rows 0..11 over
    // columns 10..34 with "@e1" at (13, 2), drawn over the grid's corner label:
    // the "-" of "-40" is left, its "4" is covered.
    EXPECT_EQ(at(img, 10, 5), c0);
    EXPECT_EQ(at(img, 110, 25), c0);
    EXPECT_EQ(at(img, 60, 6), c0);
    EXPECT_EQ(at(img, 60, 7), at(before, 60, 7));
    EXPECT_EQ(at(img, 34, 1), c0);
    EXPECT_EQ(at(img, 35, 1), at(before, 35, 1));
    EXPECT_EQ(read_glyph(img, 13, 2, kElementLabelText), glyph(U'@'));
    EXPECT_EQ(read_glyph(img, 19, 2, kElementLabelText), glyph(U'E'));
    EXPECT_EQ(read_glyph(img, 25, 2, kElementLabelText), glyph(U'1'));
    EXPECT_EQ(read_glyph(img, 4, 4, kGridLabelText), glyph(U'-'));
    EXPECT_EQ(at(img, 10, 7), c0);

    // @e2 at (130, 40): label rows 27..38 over columns 130..154.
    EXPECT_EQ(at(img, 130, 40), c1);
    EXPECT_EQ(at(img, 154, 27), c1);
    EXPECT_EQ(at(img, 155, 27), at(before, 155, 27));
    EXPECT_EQ(read_glyph(img, 145, 29, kElementLabelText), glyph(U'2'));
    // @e3 is too thin: the grid line at x 200 runs through where it would be.
    EXPECT_EQ(at(img, 200, 45), kGridLine);
    EXPECT_EQ(at(img, 201, 45), at(before, 201, 45));
    // "#4" at (20, 60), colour 3; label rows 47..58 with its text at (23, 49).
    EXPECT_EQ(at(img, 20, 60), c3);
    EXPECT_EQ(at(img, 44, 47), c3);
    EXPECT_EQ(read_glyph(img, 23, 49, kElementLabelText), glyph(U'#'));
    EXPECT_EQ(read_glyph(img, 29, 49, kElementLabelText), glyph(U'4'));
    // @e5 cut at the left edge: x0 = 0, right outline in columns 34 and 35.
    EXPECT_EQ(at(img, 0, 120), c4);
    EXPECT_EQ(at(img, 35, 120), c4);
    EXPECT_EQ(at(img, 36, 120), at(before, 36, 120));
    EXPECT_EQ(read_glyph(img, 3, 99, kElementLabelText), glyph(U'@'));
    // @e12 runs past the right and bottom edges: clipped to column 319 and row 149;
    // its label's last glyph keeps four of its five columns.
    EXPECT_EQ(at(img, 295, 90), c5);
    EXPECT_EQ(at(img, 319, 149), c5);
    EXPECT_EQ(at(img, 318, 120), c5);
    EXPECT_EQ(at(img, 317, 120), at(before, 317, 120));
    EXPECT_EQ(read_glyph(img, 310, 79, kElementLabelText), glyph(U'1'));
    // The seventh element takes colour 0 again, the eighth colour 1; @e9 lies
    // outside, and colour 2 (used up by @e3) appears nowhere.
    EXPECT_EQ(at(img, 120, 110), c0);
    EXPECT_EQ(at(img, 200, 100), c1);
    EXPECT_EQ(count_of(img, kElementPalette[2]), 0u);
    // The grid shows where no element lies: "-1720" at x 200.
    EXPECT_EQ(read_glyph(img, 216, 4, kGridLabelText), glyph(U'7'));
    EXPECT_EQ(at(img, 0, 50), kGridLine);

    // Every changed pixel has one of the drawing colours.
    const std::vector<Rgba> drawn = {kGridLine, kGridLabelBackground, kGridLabelText, kElementLabelText, c0, c1, c3,
                                     c4, c5};
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (at(img, x, y) != at(before, x, y)) {
                ASSERT_NE(std::find(drawn.begin(), drawn.end(), at(img, x, y)), drawn.end()) << x << "," << y;
            }
}

}  // namespace
}  // namespace tovak::screen
