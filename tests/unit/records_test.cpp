// JSON forms of the shared desktop records and the case-insensitive name order.
#include <gtest/gtest.h>

#include <algorithm>

#include "backend/records.h"
#include "support/error.h"

namespace tovak {
namespace {

std::string read_error(const Json& j, Rect (*reader)(const Json&)) {
    try {
        reader(j);
    } catch (const Error& e) {
        return e.full_message();
    }
    return "";
}

TEST(Records, RectFromEdges) {
    const Rect r = rect_from_edges(10, 20, 310, 60);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 40);
    EXPECT_EQ(r.center_x, 160);
    EXPECT_EQ(r.center_y, 40);
    const Rect flat = rect_from_edges(10, 20, 10, 5);
    EXPECT_EQ(flat.width, 0);
    EXPECT_EQ(flat.height, 0);
    EXPECT_EQ(flat.center_x, 10);
    EXPECT_EQ(make_rect(-10, -10, 5, 3).center_x, -8);  // -10 + 2
}

TEST(Records, WritersGiveTheDocumentedKeys) {
    WindowInfo w;
    w.hwnd = 0x1234;
    w.hwnd_hex = "0x00001234";
    w.pid = 42;
    w.process_name = "notepad.exe";
    w.class_name = "Notepad";
    w.title = "Untitled";
    w.state = "normal";
    w.visible = true;
    w.rect = make_rect(1, 2, 30, 40);
    const Json j = win32::window_info_to_json(w);
    EXPECT_EQ(j.size(), 12u);
    EXPECT_EQ(j["hwnd"], 0x1234);
    EXPECT_EQ(j["rect"], (Json{{"x", 1}, {"y", 2}, {"width", 30}, {"height", 40}, {"center_x", 16}, {"center_y", 22}}));
    EXPECT_EQ(win32::window_info_from_json(j).title, "Untitled");

    OcrLine line{"@t1", "Hello world", make_rect(0, 0, 10, 10), {{"Hello", make_rect(0, 0, 4, 10)}}};
    const Json l = ocr::ocr_line_to_json(line);
    EXPECT_EQ(l["ref"], "@t1");
    EXPECT_EQ(l["words"][0]["text"], "Hello");
    const OcrLine back = ocr::ocr_line_from_json(l);
    EXPECT_EQ(back.words.size(), 1u);
    EXPECT_EQ(back.words[0].rect.width, 4);
}

TEST(Records, CompactRectFieldKeepsRecordOrder) {
    std::string out = "{";
    win32::write_rect_field(out, "rect", make_rect(1, 2, 3, 4));
    win32::write_rect_field(out, "bounds", make_rect(0, 0, 0, 0));
    out += "}";
    EXPECT_EQ(out,
              "{\"rect\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"center_x\":2,\"center_y\":4},"
              "\"bounds\":{\"x\":0,\"y\":0,\"width\":0,\"height\":0,\"center_x\":0,\"center_y\":0}}");
}

TEST(Records, RectReaderCases) {
    const Json full = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"center_x", 2}, {"center_y", 4}};
    Json extra = full;
    extra["z"] = "ignored";
    EXPECT_EQ(win32::rect_from_json(extra).height, 4);
    EXPECT_EQ(win32::rect_from_json(Json::array({1, 2, 3, 4, 2, 4})).center_y, 4);

    Json missing = full;
    missing.erase("center_y");
    Json big = full;
    big["x"] = 3000000000u;
    Json frac = full;
    frac["y"] = 1.5;
    const std::vector<std::pair<Json, std::string>> bad = {
        {missing, "missing field `center_y`"},
        {Json::array({1, 2, 3, 4, 5}), "invalid length 5, expected struct Rect with 6 elements"},
        {big, "invalid value: integer `3000000000`, expected i32"},
        {frac, "invalid type: floating point `1.5`, expected i32"},
        {"abc", "invalid type: string \"abc\", expected struct Rect"},
        {nullptr, "invalid type: null, expected struct Rect"},
    };
    for (const auto& [value, message] : bad) EXPECT_EQ(read_error(value, win32::rect_from_json), message) << value;
}

TEST(Records, OtherReaderCases) {
    const Json rect = Json::array({0, 0, 1, 1, 0, 0});
    EXPECT_THROW(ocr::ocr_line_from_json(Json{{"ref", "@t1"}, {"text", "a"}, {"rect", rect}}), Error);
    EXPECT_TRUE(ocr::ocr_line_from_json(Json{{"ref", "@t1"}, {"text", "a"}, {"rect", rect}, {"words", Json::array()}})
                    .words.empty());
    try {
        ocr::ocr_word_from_json(Json::array({"a"}));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "invalid length 1, expected struct OcrWord with 2 elements");
    }
    Json w = Json::array({-1, "0x1", 1, "p", "c", "t", "normal", true, false, false, true, rect});
    try {
        win32::window_info_from_json(w);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "invalid value: integer `-1`, expected u64");
    }
    w[0] = 5;
    EXPECT_EQ(win32::window_info_from_json(w).hwnd, 5u);
    w[7] = "yes";
    EXPECT_THROW(win32::window_info_from_json(w), Error);
    try {
        ocr::ocr_line_from_json(Json::array({"@t1", "a", rect}));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "invalid length 3, expected struct OcrLine with 4 elements");
    }
}

TEST(Records, NameOrderIgnoresCaseAndIsStable) {
    std::vector<std::string> names = {"beta", "Alpha", "alpha"};
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return win32::cmp_name_ci(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_TRUE(win32::cmp_name_ci("ab", "ABC"));   // a prefix sorts first
    EXPECT_FALSE(win32::cmp_name_ci("ÉCOLE", "école"));
    EXPECT_TRUE(win32::cmp_name_ci("zeta", "Ärger"));  // byte order after lower-casing
}

}  // namespace
}  // namespace tovak
