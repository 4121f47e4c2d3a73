// OCR: boxes in desktop pixels, the dark pass, matching, and `ocr read` /
// `ocr find` over a scripted recognizer and desktop.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <limits>

#include "core/knowledge/knowledge.h"
#include "core/ocr/ocr.h"
#include "core/screen/screenshot.h"
#include "core/watch/cache.h"
#include "support/error.h"
#include "env_guard.h"
#include "error_text.h"
#include "scratch_dir.h"

namespace tovak::ocr {
namespace {

using test::EnvGuard;
using test::error_of;
using test::ScratchDir;
using win32::RecognizedLine;
using win32::RecognizedWord;

TEST(OcrBoxes, RoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(round_coord(2.5), 3);
    EXPECT_EQ(round_coord(-2.5), -3);
    EXPECT_EQ(round_coord(2.4999), 2);
    EXPECT_EQ(round_coord(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(round_coord(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(round_coord(-1e12), std::numeric_limits<int32_t>::min());
}

TEST(OcrBoxes, MapsWordsAndLinesToDesktopPixels) {
    const std::vector<RecognizedLine> engine_lines = {
        {"a", {{"a", 10.5f, 20.4f, 30.5f, 0.4f}}},
        {"", {}},
        {"b c", {{"b", 5, 0, 10, 12}, {"c", 40, 0, 20, 12}}},
    };
    const auto lines = lines_from_recognized(engine_lines, 100, 200);
    ASSERT_EQ(lines.size(), 3u);
    const Rect& w = lines[0].words[0].rect;
    EXPECT_EQ((std::vector<int32_t>{w.x, w.y, w.width, w.height, w.center_x, w.center_y}),
              (std::vector<int32_t>{111, 220, 31, 0, 126, 220}));
    EXPECT_EQ(lines[0].ref, "@t1");
    // A line without words: zero size at the origin, keeping its number.
    EXPECT_EQ(lines[1].ref, "@t2");
    EXPECT_EQ((std::vector<int32_t>{lines[1].rect.x, lines[1].rect.y, lines[1].rect.width, lines[1].rect.center_x}),
              (std::vector<int32_t>{100, 200, 0, 100}));
    const auto at_zero = lines_from_recognized(engine_lines, 0, 0);
    const Rect& l = at_zero[2].rect;
    EXPECT_EQ((std::vector<int32_t>{l.x, l.y, l.width, l.height, l.center_x, l.center_y}),
              (std::vector<int32_t>{5, 0, 55, 12, 32, 6}));
    EXPECT_EQ(at_zero[2].ref, "@t3");
}

TEST(OcrDarkPass, InvertsRaisesContrastAndDoubles) {
    RgbaImage img{3, 1, {0, 0, 0, 255, 255, 255, 255, 255, 55, 55, 55, 7}};
    const RgbaImage out = dark_preprocess(img);
    ASSERT_EQ(out.width, 6u);
    ASSERT_EQ(out.height, 2u);
    ASSERT_EQ(out.pixels.size(), 6u * 2 * 4);
    auto px = [&](int x, int y) { return out.pixels[(size_t(y) * 6 + x) * 4]; };
    EXPECT_EQ(px(0, 0), 255);  // black -> 255
    EXPECT_EQ(px(5, 1), 225);  // grey 55 -> 225
    EXPECT_EQ(px(1, 0), 191);  // 3:1 mix of 255 and 0
    EXPECT_EQ(px(2, 0), 64);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        EXPECT_EQ(out.pixels[i], out.pixels[i + 1]);
        EXPECT_EQ(out.pixels[i + 3], 255);
    }
    RgbaImage white{1, 1, {255, 255, 255, 255}};
    EXPECT_EQ(dark_preprocess(white).pixels,
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    RgbaImage short_buffer{2, 2, {1, 2, 3, 4}};
    const RgbaImage same = dark_preprocess(short_buffer);
    EXPECT_EQ(same.width, 2u);
    EXPECT_EQ(same.pixels, short_buffer.pixels);
}

TEST(OcrDarkPass, MapsDoubledBoxesBack) {
    OcrLine line;
    line.rect = make_rect(-1900, 41, 0, 7);
    line.words = {{"w", make_rect(-1919, 0, 41, 1)}};
    const auto back = rescale_from_2x({line}, -1920, 0);
    EXPECT_EQ(back[0].rect.x, -1910);
    EXPECT_EQ(back[0].rect.y, 20);
    EXPECT_EQ(back[0].rect.width, 1);  // zero size comes back 1
    EXPECT_EQ(back[0].rect.height, 4);
    EXPECT_EQ(back[0].rect.center_y, 22);
    EXPECT_EQ(back[0].words[0].rect.x, -1920);  // trunc(1 / 2) = 0
    EXPECT_EQ(back[0].words[0].rect.width, 21);
}

std::vector<Json> line_objects(const std::vector<std::vector<std::string>>& lines) {
    std::vector<RecognizedLine> rec;
    for (const auto& words : lines) {
        RecognizedLine l;
        float x = 0;
        for (const auto& w : words) {
            l.text += (l.text.empty() ? "" : " ") + w;
            l.words.push_back({w, x, 0, 10, 10});
            x += 20;
        }
        rec.push_back(l);
    }
    std::vector<Json> out;
    for (const auto& l : lines_from_recognized(rec, 0, 0)) out.push_back(ocr_line_to_json(l));
    return out;
}

TEST(OcrMatch, WordsThenLinesThenSpaceFreeLines) {
    auto lines = line_objects({{"File", "Save", "As"}, {"Save"}, {"save", "all"}});
    Json m = match_to_json(lines, "  save ");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]["granularity"], "word");
    EXPECT_EQ(m[0]["ref"], "@t1");
    EXPECT_EQ(m[0]["matched_text"], "Save");
    EXPECT_EQ(m[0]["line_text"], "File Save As");
    EXPECT_EQ(m[0]["rect"]["x"], 20);
    EXPECT_EQ(m[2]["matched_text"], "save");

    m = match_to_json(lines, "SAVE AS");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["granularity"], "line");
    EXPECT_EQ(m[0]["matched_text"], "File Save As");
    EXPECT_EQ(m[0]["rect"]["width"], 50);

    EXPECT_EQ(match_to_json(lines, "saveall").size(), 1u);  // written together
    EXPECT_EQ(match_to_json(lines, "save  all").size(), 1u);  // two spaces: space-free comparison
    EXPECT_TRUE(match_to_json(lines, "   ").empty());
    // Odd objects count as empty texts.
    EXPECT_TRUE(match_to_json({Json(5), Json{{"text", 3}}}, "x").empty());
}

// ---- the commands over a scripted desktop ----

class FakeEngine : public win32::OcrEngine {
public:
    std::deque<std::vector<RecognizedLine>> answers;
    std::vector<std::pair<uint32_t, std::optional<std::string>>> calls;  // image width, language
    bool fail = false;
    std::vector<RecognizedLine> recognize(const RgbaImage& image, const std::optional<std::string>& lang) override {
        calls.push_back({image.width, lang});
        if (fail) throw Error("engine failed");
        if (answers.empty()) return {};
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

RecognizedLine text_line(const std::string& text, float x = 10) { return {text, {{text, x, 4, 40, 10}}}; }

struct Rig {
    ScratchDir dir;
    EnvGuard env;
    FakeEngine engine;
    session::LoadedSession session;
    std::optional<WindowInfo> capture_window;
    std::optional<WindowInfo> foreground;
    std::vector<std::tuple<int32_t, int32_t, std::string, uint32_t, bool, uint64_t>> clicks;
    std::vector<std::vector<std::string>> keys;
    std::vector<bool> focus_requests;
    Desktop desktop;

    Rig() {
        env.set("HOME", dir.path().string());
        env.unset("TOVAK_WATCH_CACHE_PATH");
        env.unset("TOVAK_KNOWLEDGE_PATH");
        session.path = dir.file("session.json");
        desktop.capture = [this](const CaptureTarget&, bool focus) {
            focus_requests.push_back(focus);
            win32::ScreenCapture c;
            c.width = 8;
            c.height = 4;
            c.pixels.assign(8 * 4 * 4, 200);
            c.bounds = make_rect(-100, 50, 8, 4);
            c.window = capture_window;
            return c;
        };
        desktop.foreground_window = [this]() -> std::optional<WindowInfo> {
            if (!foreground) throw Error("no desktop");
            return foreground;
        };
        desktop.engine = &engine;
        desktop.click = [this](int32_t x, int32_t y, const std::string& b, uint32_t n, bool fb, uint64_t h) {
            clicks.emplace_back(x, y, b, n, fb, h);
            return Json{{"clicked", true}};
        };
        desktop.press_keys = [this](const std::vector<std::string>& chords, uint64_t) {
            keys.push_back(chords);
            return Json::object();
        };
    }
    std::string cache_file() const { return dir.file(".tovak/watch_cache.json"); }
};

WindowInfo window(uint64_t hwnd, const std::string& process, const std::string& title) {
    WindowInfo w;
    w.hwnd = hwnd;
    w.process_name = process;
    w.title = title;
    w.pid = 77;
    return w;
}

TEST(OcrRead, CachesFreshReadsAndBindsRefs) {
    Rig rig;
    rig.capture_window = window(5, "notepad.exe", "a - Notepad");
    rig.engine.answers = {{text_line("Hello"), {"", {}}, text_line("World")}};
    const Json first = ocr_read(&rig.session, ReadOptions{}, rig.desktop);
    EXPECT_EQ(first["full_text"], "Hello\n\nWorld");
    EXPECT_EQ(first["line_count"], 3);
    EXPECT_EQ(first["word_count"], 2);
    EXPECT_EQ(first["cache_hit"], false);
    EXPECT_TRUE(first["cache_age_ms"].is_null());
    EXPECT_EQ(first["ocr_pass"], "normal");
    EXPECT_EQ(first["bounds"], (Json{{"left", -100}, {"top", 50}, {"width", 8}, {"height", 4}}));
    EXPECT_EQ(first["window"], (Json{{"hwnd", 5}, {"title", "a - Notepad"}}));
    EXPECT_EQ(first["lines"][0]["rect"]["x"], -90);
    EXPECT_EQ(rig.session.data.ocr_refs.size(), 3u);
    EXPECT_EQ(rig.session.data.ocr_refs["@t3"]["text"], "World");
    EXPECT_EQ(rig.session.data.active_hwnd, 5u);
    EXPECT_TRUE(std::filesystem::exists(rig.session.path));

    const Json second = ocr_read(&rig.session, ReadOptions{}, rig.desktop);
    EXPECT_EQ(rig.engine.calls.size(), 1u);
    EXPECT_EQ(second["cache_hit"], true);
    EXPECT_TRUE(second["cache_age_ms"].is_number_integer());
    EXPECT_EQ(second["lines"], first["lines"]);

    // --dark demands a dark entry: the cached normal one is not taken.
    rig.engine.answers = {std::vector<RecognizedLine>{}};
    ReadOptions dark;
    dark.dark = true;
    const Json third = ocr_read(&rig.session, dark, rig.desktop);
    EXPECT_EQ(third["ocr_pass"], "dark_inverted_2x");
    EXPECT_EQ(third["line_count"], 0);
    EXPECT_EQ(rig.engine.calls.back().first, 16u);  // the doubled image
    EXPECT_TRUE(rig.session.data.ocr_refs.empty());  // an empty read clears the refs

    // --no-cache and --lang read fresh and leave the file alone.
    const auto before = test::read_bytes(rig.cache_file());
    ReadOptions fresh;
    fresh.no_cache = true;
    ocr_read(&rig.session, fresh, rig.desktop);
    fresh.no_cache = false;
    fresh.lang = "de";
    ocr_read(&rig.session, fresh, rig.desktop);
    EXPECT_EQ(rig.engine.calls.size(), 4u);
    EXPECT_EQ(rig.engine.calls.back().second, std::optional<std::string>("de"));
    EXPECT_EQ(test::read_bytes(rig.cache_file()), before);
}

TEST(OcrRead, ImageFileSkipsCacheAndRefsButUsesTheDarkHint) {
    Rig rig;
    rig.foreground = window(9, "gimp-2.10.exe", "x");
    knowledge::record_ocr_hit("gimp", std::nullopt, "", "dark_inverted_2x", 0, 0, 0, 0);
    const std::string png = rig.dir.file("page.png");
    screen::write_image_file(png, RgbaImage{3, 2, std::vector<uint8_t>(3 * 2 * 4, 9)});
    rig.session.data.ocr_refs = Json{{"@t1", Json{{"ref", "@t1"}}}};
    rig.engine.answers = {{text_line("Dark", 20)}};
    ReadOptions o;
    o.image = png;
    const Json r = ocr_read(&rig.session, o, rig.desktop);
    EXPECT_EQ(r["bounds"], (Json{{"left", 0}, {"top", 0}, {"width", 3}, {"height", 2}}));
    EXPECT_EQ(r["window"]["hwnd"], 9);
    EXPECT_EQ(r["kb_dark_hint"], true);
    EXPECT_EQ(r["ocr_pass"], "dark_inverted_2x");
    EXPECT_EQ(r["lines"][0]["rect"]["x"], 10);  // mapped back from the doubled image
    EXPECT_EQ(rig.engine.calls[0].first, 6u);
    EXPECT_TRUE(rig.focus_requests.empty());  // nothing captured
    EXPECT_FALSE(std::filesystem::exists(rig.cache_file()));
    EXPECT_EQ(rig.session.data.ocr_refs.size(), 1u);  // untouched

    o.image = rig.dir.file("missing.png");
    EXPECT_THROW(ocr_read(&rig.session, o, rig.desktop), Error);
    test::write_bytes(rig.dir.file("bad.png"), "not an image");
    o.image = rig.dir.file("bad.png");
    EXPECT_THROW(ocr_read(&rig.session, o, rig.desktop), Error);
}

TEST(OcrRead, RecognitionErrorsEndTheCommand) {
    Rig rig;
    rig.engine.fail = true;
    try {
        ocr_read(&rig.session, ReadOptions{}, rig.desktop);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "engine failed");
    }
    EXPECT_FALSE(std::filesystem::exists(rig.cache_file()));
}

FindOptions find(const std::string& q) {
    FindOptions o;
    o.query = q;
    return o;
}

TEST(OcrFind, ClickIndexOutOfRangeFailsAfterRefsAndLearning) {
    Rig rig;
    rig.capture_window = window(5, "notepad.exe", "t");
    rig.engine.answers = {{text_line("Save"), text_line("save"), text_line("SAVE")}};
    FindOptions o = find("Save");
    o.click = true;
    o.index = 5;
    try {
        ocr_find(rig.session, o, rig.desktop);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "OCR match index 5 out of range (found 3)");
    }
    EXPECT_EQ(rig.focus_requests, std::vector<bool>{true});
    EXPECT_EQ(rig.session.data.ocr_refs.size(), 3u);
    const auto store = knowledge::load_store();
    EXPECT_EQ(store.apps.at("notepad").cached_coords.at("save@8x4").x, -70);  // first match's centre
    EXPECT_TRUE(rig.clicks.empty());

    o.click = false;  // without a click the index does not matter
    const Json r = ocr_find(rig.session, o, rig.desktop);
    EXPECT_EQ(r["match_count"], 3);
    EXPECT_EQ(r["cache_hit"], true);
    EXPECT_TRUE(r["hint"].is_null());
    EXPECT_TRUE(r["clicked"].is_null());
}

TEST(OcrFind, DarkSecondPassReplacesAMissAndIsCached) {
    Rig rig;
    rig.capture_window = window(5, "paint.exe", "t");
    rig.engine.answers = {{text_line("nothing")}, {text_line("Layers", 40)}};
    FindOptions o = find("layers");
    o.right = true;
    o.double_click = true;
    const Json r = ocr_find(rig.session, o, rig.desktop);
    EXPECT_EQ(r["ocr_pass"], "dark_inverted_2x");
    EXPECT_EQ(r["cache_hit"], false);
    EXPECT_EQ(r["match_count"], 1);
    EXPECT_EQ(rig.engine.calls[1].first, 16u);
    ASSERT_EQ(rig.clicks.size(), 1u);
    const auto& [x, y, button, count, fallback, hwnd] = rig.clicks[0];
    EXPECT_EQ(x, -100 + 20 + 10);
    EXPECT_EQ(button, "right");
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(fallback);
    EXPECT_EQ(hwnd, 5u);
    EXPECT_EQ(r["clicked"], (Json{{"clicked", true}}));
    EXPECT_TRUE(knowledge::load_store().apps.at("paint").prefer_dark_ocr);
    const auto cache = watch::load_watch_cache();
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries[0].ocr_pass, "dark_inverted_2x");

    // The app now prefers the dark pass; a normal pass is tried second on a miss
    // (the cached dark entry is taken first, unmatched).
    rig.engine.answers = {{text_line("Other")}};
    const Json again = ocr_find(rig.session, find("Other"), rig.desktop);
    EXPECT_EQ(again["kb_dark_hint"], true);
    EXPECT_EQ(again["ocr_pass"], "normal");
    EXPECT_EQ(again["cache_hit"], false);
    EXPECT_EQ(rig.engine.calls.back().first, 8u);
}

// A named window is read from the screen: text that another program's window
// in front shows there is not clicked as the named window's.
TEST(OcrFind, AMatchCoveredByAnotherProgramIsNotClicked) {
    Rig rig;
    rig.capture_window = window(5, "setup.exe", "Setup");
    std::vector<std::tuple<int32_t, int32_t, uint64_t>> asked;
    std::optional<std::string> cover = "'Notes' (notes.exe)";
    rig.desktop.other_program_at = [&](int32_t x, int32_t y, uint64_t hwnd) {
        asked.emplace_back(x, y, hwnd);
        return cover;
    };
    rig.engine.answers = {{text_line("OK")}};
    FindOptions o = find("OK");
    o.click = true;
    o.no_cache = true;
    EXPECT_EQ(error_of([&] { ocr_find(rig.session, o, rig.desktop); }),
              "Cannot click the text 'OK' in the window 'Setup': its centre (-70, 59) is covered by the window "
              "'Notes' (notes.exe) of another program; nothing was clicked");
    EXPECT_TRUE(rig.clicks.empty());
    EXPECT_EQ(asked, (std::vector<std::tuple<int32_t, int32_t, uint64_t>>{{-70, 59, 5}}));

    cover.reset();
    rig.engine.answers = {{text_line("OK")}};
    EXPECT_EQ(ocr_find(rig.session, o, rig.desktop)["clicked"], (Json{{"clicked", true}}));
    ASSERT_EQ(rig.clicks.size(), 1u);

    // Without a named window the screen itself was read: what is clicked is what was read.
    rig.capture_window.reset();
    rig.foreground = window(3, "x", "y");
    cover = "'Notes' (notes.exe)";
    rig.engine.answers = {{text_line("OK")}};
    EXPECT_EQ(ocr_find(rig.session, o, rig.desktop)["clicked"], (Json{{"clicked", true}}));
    EXPECT_EQ(rig.clicks.size(), 2u);
}

TEST(OcrFind, ForcedDarkMissPressesEscapeOnce) {
    Rig rig;
    rig.foreground = window(3, "x", "y");
    FindOptions o = find("absent");
    o.dark = true;
    o.escape_on_miss = true;
    o.click = true;
    o.no_cache = true;
    const Json r = ocr_find(rig.session, o, rig.desktop);
    EXPECT_EQ(rig.engine.calls.size(), 1u);  // no normal pass after a forced dark one
    EXPECT_EQ(r["match_count"], 0);
    EXPECT_EQ(r["escaped_on_miss"], true);
    EXPECT_EQ(rig.keys, (std::vector<std::vector<std::string>>{{"escape"}}));
    EXPECT_TRUE(r["clicked"].is_null());
    EXPECT_EQ(r["active_window"], (Json{{"hwnd", 3}, {"title", "y"}, {"pid", 77}}));
    EXPECT_TRUE(r["hint"].is_string());
    EXPECT_FALSE(std::filesystem::exists(rig.cache_file()));
}

TEST(OcrFind, CachedNormalResultIsTrustedOnlyWithAMatch) {
    Rig rig;
    rig.engine.answers = {{text_line("Apply")}};
    ocr_read(&rig.session, ReadOptions{}, rig.desktop);  // caches a normal entry
    FindOptions o = find("apply");
    o.dark = true;
    const Json hit = ocr_find(rig.session, o, rig.desktop);
    EXPECT_EQ(hit["ocr_pass"], "normal");
    EXPECT_EQ(hit["cache_hit"], true);
    EXPECT_EQ(rig.engine.calls.size(), 1u);
    EXPECT_TRUE(hit["window"].is_null());

    rig.engine.answers = {{text_line("Cancel")}, {}};
    const Json miss = ocr_find(rig.session, find("cancel"), rig.desktop);
    EXPECT_EQ(miss["cache_hit"], false);
    EXPECT_TRUE(miss["cache_age_ms"].is_null());
    EXPECT_EQ(miss["match_count"], 1);
    EXPECT_EQ(rig.engine.calls.size(), 2u);
}

}  // namespace
}  // namespace tovak::ocr
