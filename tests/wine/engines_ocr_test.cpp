// tovak.exe's Windows OCR client against the Windows Runtime stand-ins: the
// real activation, buffer, bitmap, language and engine calls, the asynchronous
// completion, and the dark pass, on text drawn with the test bitmap font.
#include <gtest/gtest.h>

#include <array>
#include <regex>

#include "engines_support.h"
#include "fixtures/engines/glyph_font.h"
#include "json_output.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;
namespace glyphs = tovak::glyphs;

namespace {

struct Ink {
    const char* text;
    int x, y, scale;
};

// A PNG of width x height filled with `paper`, the texts drawn in `ink`.
void write_page(const std::filesystem::path& path, int width, int height, std::array<uint8_t, 3> paper,
                std::array<uint8_t, 3> ink, std::initializer_list<Ink> texts) {
    Picture page;
    page.width = width;
    page.height = height;
    page.rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < page.rgba.size(); i += 4) {
        page.rgba[i] = paper[0], page.rgba[i + 1] = paper[1], page.rgba[i + 2] = paper[2];
        page.rgba[i + 3] = 255;
    }
    for (const Ink& t : texts)
        glyphs::draw_text_rgba(page.rgba, width, height, t.text, t.x, t.y, t.scale, ink[0], ink[1], ink[2]);
    write_png(path, page);
}

json rect(int x, int y, int w, int h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"center_x", x + w / 2}, {"center_y", y + h / 2}};
}

// Width of `text` at `scale` in the test font.
int text_width(const std::string& text, int scale) { return glyphs::text_width(text, scale); }

}  // namespace

class WineOcrEngine : public EngineTest {};

TEST_F(WineOcrEngine, ReadsTheLinesAndWordsOfAnImage) {
    write_page(dir() / "page.png", 400, 90, {255, 255, 255}, {0, 0, 0},
               {{"Invoice 42 Total", 10, 10, 2}, {"second line, here", 20, 50, 1}});
    // The recognizer answers at once (the operation may be done before the
    // program looks) or after a while (the program waits on its handler).
    for (const char* delay : {"0", "150"}) {
        SCOPED_TRACE(delay);
        json r = tovak_json({"ocr", "read", "--image", "page.png"}, {{"TOVAK_OCR_DELAY_MS", delay}});
        EXPECT_EQ(r["full_text"], "Invoice 42 Total\nsecond line, here") << r.dump(2);
        EXPECT_EQ(r["line_count"], 2);
        EXPECT_EQ(r["word_count"], 6);
        EXPECT_EQ(r["ocr_pass"], "normal");
        EXPECT_EQ(r["cache_hit"], false);
        EXPECT_EQ(r["bounds"], (json{{"left", 0}, {"top", 0}, {"width", 400}, {"height", 90}}));
        const json& first = r["lines"][0];
        EXPECT_EQ(first["ref"], "@t1");
        EXPECT_EQ(first["words"][0]["text"], "Invoice");
        EXPECT_EQ(first["words"][0]["rect"], rect(10, 10, text_width("Invoice", 2), 14));
        EXPECT_EQ(first["words"][1]["rect"], rect(10 + 8 * 12, 10, text_width("42", 2), 14));
        EXPECT_EQ(first["rect"], rect(10, 10, text_width("Invoice 42 Total", 2), 14));
        EXPECT_EQ(r["lines"][1]["ref"], "@t2");
        EXPECT_EQ(r["lines"][1]["words"][1]["text"], "line,");
    }
    // The whole image went over as BGRA bytes, four a pixel.
    EXPECT_NE(engine_log_text().find("ocr bitmap 400x90 format 87 bytes 144000"), std::string::npos)
        << engine_log_text();
}

TEST_F(WineOcrEngine, ColoursReachTheRecognizerInItsByteOrder) {
    // Orange paper is light and black ink dark only when red and blue are where
    // the recognizer expects them; swapped, the whole page reads as ink.
    write_page(dir() / "orange.png", 200, 40, {255, 100, 0}, {0, 0, 0}, {{"Orange Text", 5, 5, 2}});
    EXPECT_EQ(tovak_json({"ocr", "read", "--image", "orange.png"})["full_text"], "Orange Text");

    // Light text on dark paper needs the dark pass: the normal one reads nothing,
    // the dark one reads it on a doubled image and maps it back.
    write_page(dir() / "night.png", 200, 40, {0, 0, 0}, {255, 255, 255}, {{"Night Mode", 7, 9, 1}});
    json normal = tovak_json({"ocr", "read", "--image", "night.png"});
    EXPECT_EQ(normal["full_text"], "");
    EXPECT_EQ(normal["lines"], json::array());
    json dark = tovak_json({"ocr", "read", "--image", "night.png", "--dark"});
    EXPECT_EQ(dark["ocr_pass"], "dark_inverted_2x");
    EXPECT_EQ(dark["full_text"], "Night Mode") << dark.dump(2);
    EXPECT_EQ(dark["lines"][0]["words"][0]["rect"], rect(7, 9, text_width("Night", 1), 7));
    EXPECT_NE(engine_log_text().find("ocr bitmap 400x80 format 87"), std::string::npos) << engine_log_text();
}

TEST_F(WineOcrEngine, LanguagesChooseTheEngine) {
    write_page(dir() / "page.png", 120, 24, {255, 255, 255}, {0, 0, 0}, {{"Hello", 4, 4, 2}});
    // E_FAIL, E_INVALIDARG, E_BOUNDS in the platform's words, with their codes.
    auto cause = [](const char* code) { return std::string(": (.+ \\()?") + code + "\\)?"; };
    struct Case {
        std::vector<std::string> args;
        EnvOverrides env;
        std::string error;  // empty: reads "Hello"
    };
    const Case cases[] = {
        {{"--lang", "en-GB"}, {}, ""},
        {{}, {{"TOVAK_OCR_PROFILE", "fr-FR"}}, ""},  // no profile language: the first installed one
        {{"--lang", "fr-FR"}, {}, "OCR engine not installed for language 'fr-FR'" + cause("0x80004005")},
        {{"--lang", "en_US!"}, {}, "Invalid OCR language tag 'en_US!'" + cause("0x80070057")},
        {{"--lang", "fr-FR"}, {{"TOVAK_OCR_PROFILE", "en-US"}}, "OCR engine not installed for language 'fr-FR'" +
                                                                     cause("0x80004005")},
        {{}, {{"TOVAK_OCR_LANGUAGES", "none"}}, "No WinRT OCR recognizer languages available" + cause("0x8000000B")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"ocr", "read", "--image", "page.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(joined(args));
        if (c.error.empty()) {
            EXPECT_EQ(tovak_json(args, c.env)["full_text"], "Hello");
        } else {
            std::string error = tovak_error(args, c.env);
            EXPECT_TRUE(std::regex_match(error, std::regex(c.error))) << error;
        }
    }
    EXPECT_NE(engine_log_text().find("ocr engine en-GB"), std::string::npos) << engine_log_text();
}

TEST_F(WineOcrEngine, FailuresOfEachStepAreReportedAndReleaseEverything) {
    write_page(dir() / "page.png", 120, 24, {255, 255, 255}, {0, 0, 0}, {{"Hello", 4, 4, 2}});
    const std::string cause = ": (.+ \\()?0x80004005\\)?";
    const std::pair<const char*, std::string> cases[] = {
        {"DataWriter", "DataWriter::new failed" + cause},
        {"WriteBytes", "WriteBytes failed" + cause},
        {"DetachBuffer", "DetachBuffer failed" + cause},
        {"CreateCopyFromBuffer", "SoftwareBitmap::CreateCopyFromBuffer failed" + cause},
        {"RecognizeAsync", "RecognizeAsync failed" + cause},
        {"Recognize", "OCR RecognizeAsync.get\\(\\) failed" + cause},
        {"Words", "(.+ \\()?0x80004005\\)?"},  // reading the result: the platform's error alone
    };
    for (const auto& [step, message] : cases) {
        SCOPED_TRACE(step);
        std::string error = tovak_error({"ocr", "read", "--image", "page.png"}, {{"TOVAK_STANDIN_FAIL", step}});
        EXPECT_TRUE(std::regex_match(error, std::regex(message))) << error;
    }
}

TEST_F(WineOcrEngine, MissingOcrClassesAreAReportedError) {
    // The classes' DLL refused to load, as on a machine without Windows OCR.
    write_page(dir() / "page.png", 120, 24, {255, 255, 255}, {0, 0, 0}, {{"Hello", 4, 4, 2}});
    const EnvOverrides no_dll = {{"WINEDLLOVERRIDES", dll_overrides_plus("ocr_standin=d")}};
    std::string error = tovak_error({"ocr", "read", "--image", "page.png"}, no_dll);
    EXPECT_TRUE(std::regex_match(error, std::regex("DataWriter::new failed: (.+ \\()?0x8[0-9A-F]{7}\\)?"))) << error;
    // Nothing was recognised, so nothing was cached or learned.
    EXPECT_FALSE(std::filesystem::exists(home() / ".tovak" / "watch_cache.json"));
    EXPECT_FALSE(std::filesystem::exists(home() / ".tovak" / "knowledge.json"));
}

// Desktop*: captures and clicks the fixture window.
class DesktopOcrEngine : public EngineTest {};

TEST_F(DesktopOcrEngine, ReadFindAndClickTextOnTheScreen) {
    FixtureWindow w = open_fixture("Tovak OCR", 100, 100);
    ASSERT_FALSE(HasFailure());
    json read = tovak_json({"ocr", "read", "--hwnd", w.hwnd_arg(), "--no-cache"});
    const std::string text = read["full_text"].get<std::string>();
    EXPECT_NE(text.find("Invoice 42"), std::string::npos) << read.dump(2);
    EXPECT_NE(text.find("Orange Text"), std::string::npos) << read.dump(2);
    EXPECT_EQ(text.find("Night"), std::string::npos) << read.dump(2);  // light on dark: not in this pass
    EXPECT_EQ(read["window"]["hwnd"], w.hwnd);
    // Screen coordinates: the capture's corner added back.
    json invoice = element_where(read["lines"], "text", "Invoice 42");
    ASSERT_TRUE(invoice.is_object()) << read.dump(2);
    EXPECT_EQ(invoice["rect"], rect(w.client_x + 305, w.client_y + 55, text_width("Invoice 42", 2), 14));

    // Found in the normal pass, word by word.
    json found = tovak_json({"ocr", "find", " invoice ", "--hwnd", w.hwnd_arg(), "--no-cache"});
    EXPECT_EQ(found["match_count"], 1) << found.dump(2);
    EXPECT_EQ(found["ocr_pass"], "normal");
    EXPECT_EQ(found["matches"][0]["granularity"], "word");

    // Light text: the dark pass finds it, mapped back to the screen, and the click
    // lands in its middle.
    json night = tovak_json({"ocr", "find", "night mode", "--hwnd", w.hwnd_arg(), "--no-cache", "--click"});
    EXPECT_EQ(night["ocr_pass"], "dark_inverted_2x") << night.dump(2);
    ASSERT_EQ(night["match_count"], 1) << night.dump(2);
    EXPECT_EQ(night["matches"][0]["granularity"], "line");
    EXPECT_EQ(night["matches"][0]["rect"], rect(w.client_x + 305, w.client_y + 95, text_width("Night Mode", 2), 14));
    EXPECT_TRUE(night["clicked"].is_object());
    EXPECT_TRUE(w.log.wait_for("lbuttondown 364 102")) << w.log.text();

    json none = tovak_json({"ocr", "find", "Absent words", "--hwnd", w.hwnd_arg(), "--no-cache"});
    EXPECT_EQ(none["match_count"], 0);
    EXPECT_TRUE(none["hint"].is_string());
}
