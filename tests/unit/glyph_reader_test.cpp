// The recognizer of the OCR stand-in (tests/fixtures/engines/glyph_reader.h):
// the wine tests trust it to read back exactly what the test font drew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/engines/glyph_reader.h"

namespace glyphs = tovak::glyphs;

namespace {

struct Page {
    int width, height;
    std::vector<uint8_t> rgba;
    Page(int w, int h, uint8_t paper) : width(w), height(h), rgba(size_t(w) * h * 4, paper) {}
    void draw(const std::string& text, int x, int y, int scale, uint8_t ink) {
        glyphs::draw_text_rgba(rgba, width, height, text, x, y, scale, ink, ink, ink);
    }
    std::vector<glyphs::ReadLine> read() const {
        return glyphs::read_text(width, height, [&](int x, int y) {
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            return glyphs::dark(p[0], p[1], p[2]);
        });
    }
};

std::vector<std::string> texts(const std::vector<glyphs::ReadLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text());
    return out;
}

}  // namespace

TEST(GlyphReader, ReadsEveryGlyphAtEveryScale) {
    std::string all;
    for (const glyphs::Glyph& g : glyphs::kGlyphs) all += g.ch;
    for (int scale = 1; scale <= 3; ++scale) {
        SCOPED_TRACE(scale);
        Page page(glyphs::text_width(all, scale) + 8, 12 * scale, 255);
        page.draw(all, 4, 2 * scale, scale, 0);
        EXPECT_EQ(texts(page.read()), std::vector<std::string>{all});
    }
}

TEST(GlyphReader, SplitsWordsAndLinesAndReportsBoxes) {
    Page page(400, 80, 255);
    page.draw("Save  all: 42", 10, 10, 2, 0);  // two spaces stay within the line
    page.draw("left", 10, 50, 1, 0);
    page.draw("right", 10 + 30 * 6, 50, 1, 0);  // far to the right: a line of its own
    auto lines = page.read();
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"Save all: 42", "left", "right"}));
    const glyphs::ReadWord& all = lines[0].words[1];
    EXPECT_EQ(all.text, "all:");
    EXPECT_EQ(all.x, 10 + 6 * 12);
    EXPECT_EQ(all.y, 10);
    EXPECT_EQ(all.width, glyphs::text_width("all:", 2));
    EXPECT_EQ(all.height, 14);
}

TEST(GlyphReader, ReadsDarkOnLightOnly) {
    Page light_on_dark(100, 20, 0);
    light_on_dark.draw("Hidden", 2, 2, 1, 255);
    EXPECT_TRUE(light_on_dark.read().empty());

    // Stray marks without a letter or digit are no line.
    Page marks(60, 20, 255);
    marks.draw(". -", 2, 2, 1, 0);
    EXPECT_TRUE(marks.read().empty());
}
