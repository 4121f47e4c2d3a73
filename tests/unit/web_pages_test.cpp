// Page scripts and what the page commands compute around them: placeholder
// filling, screen rectangles of collected elements, the find filters and the
// scroll distances.
#include <gtest/gtest.h>

#include "core/web/page_scripts.h"
#include "core/web/pages.h"
#include "error_text.h"

namespace tovak::web {
namespace {

using test::error_of;

// ---- script templates ----

TEST(PageScript, LiteralsCarryAnyTextUnchanged) {
    const std::string nasty = "a\"b\\c'd</script>\n\u2028é✓\x01";
    const std::string literal = js_string_literal(nasty);
    for (unsigned char c : literal) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << literal;  // ASCII only, no raw controls
    EXPECT_EQ(Json::parse(literal), nasty);
    EXPECT_EQ(js_optional_string_literal(std::nullopt), "null");
    EXPECT_EQ(js_string_literal("\xff"), "\"\\ufffd\"");
}

TEST(PageScript, FillingIsOnePassOverTheTemplate) {
    // A value that spells another placeholder is not replaced again; every
    // occurrence of a placeholder is.
    EXPECT_EQ(fill_script("f(__A__, __B__, __A__)", {{"__A__", "\"__B__\""}, {"__B__", "2"}}),
              "f(\"__B__\", 2, \"__B__\")");
    EXPECT_EQ(fill_script("__A", {{"__A__", "x"}}), "__A");

    const std::string collect = collect_elements_script(true, 0);
    EXPECT_NE(collect.find("const includeAll = true;"), std::string::npos);
    EXPECT_NE(collect.find("const maxItems = 1;"), std::string::npos);  // 0 counts as 1
    EXPECT_EQ(collect.find("__"), std::string::npos);

    LocateQuery q;
    q.text = "say \"__ROLE__\"";
    q.index = 3;
    q.iframe_path = {"#outer", "iframe[name=\"x\"]"};
    const std::string locate = locate_element_script(q);
    EXPECT_NE(locate.find(R"(given("say \"__ROLE__\""))"), std::string::npos);
    EXPECT_NE(locate.find("const role = given(null);"), std::string::npos);
    EXPECT_NE(locate.find("const index = 3;"), std::string::npos);
    EXPECT_NE(locate.find(R"(const iframePath = ["#outer","iframe[name=\"x\"]"];)"), std::string::npos);

    EXPECT_NE(page_text_script(std::nullopt).find("const selector = \"\";"), std::string::npos);
    const std::string scroll = scroll_by_script(std::nullopt, -50, 500);
    EXPECT_NE(scroll.find("const s = null;"), std::string::npos);
    EXPECT_NE(scroll.find("scrollBy({ left: -50, top: 500, behavior: 'instant' })"), std::string::npos);
}

// ---- collected pages ----

TEST(CollectedPage, ScreenRectsFromWindowMetrics) {
    const Json value = Json::parse(R"({
        "url": "https://a/", "title": "T", "cross_origin_iframes": 2,
        "window_metrics": {"screenX": 0, "screenY": 0, "outerW": 1296, "innerW": 1280,
                           "outerH": 870, "innerH": 760, "dpr": 1.5},
        "elements": [{"tag": "a", "rect": {"x": 10, "y": 20, "width": 100, "height": 30}},
                     "not an object",
                     {"tag": "b", "rect": {"x": 0, "y": 0, "width": 0.2, "height": 5}},
                     {"tag": "c"}]})");
    const CollectedPage page = collected_page_from_value(value);
    EXPECT_EQ(page.url, "https://a/");
    EXPECT_EQ(page.title, "T");
    EXPECT_EQ(page.cross_origin_iframes, 2u);
    ASSERT_EQ(page.elements.size(), 4u);
    EXPECT_EQ(page.elements[0]["ref"], "@w1");
    EXPECT_EQ(page.elements[0]["screen_rect"],
              Json::parse(R"({"x":27,"y":183,"width":150,"height":45,"center_x":102,"center_y":205})"));
    EXPECT_EQ(page.elements[1], "not an object");  // kept, and still counted
    EXPECT_EQ(page.elements[2]["ref"], "@w3");
    EXPECT_EQ(page.elements[2]["screen_rect"]["width"], 0);  // below one pixel
    EXPECT_EQ(page.elements[3]["screen_rect"],
              Json::parse(R"({"x":12,"y":153,"width":0,"height":0,"center_x":12,"center_y":153})"));
}

TEST(CollectedPage, MissingMetricsAndOddValues) {
    CollectedPage page = collected_page_from_value(
        Json::parse(R"({"url": 5, "cross_origin_iframes": -1,
                        "elements": [{"rect": {"x": -3.5, "y": 2.5, "width": 10, "height": 4}}]})"));
    EXPECT_EQ(page.url, "");
    EXPECT_EQ(page.cross_origin_iframes, 0u);
    // No metrics: dpr 1, origin 0; halves round away from zero.
    EXPECT_EQ(page.elements[0]["screen_rect"],
              Json::parse(R"({"x":-4,"y":3,"width":10,"height":4,"center_x":1,"center_y":5})"));

    page = collected_page_from_value(Json::parse(R"({"window_metrics": {"dpr": 0}, "elements":
                                                     [{"rect": {"x": 1, "y": 1, "width": 2, "height": 2}}]})"));
    EXPECT_EQ(page.elements[0]["screen_rect"]["x"], 1);  // a ratio of 0 counts as 1

    for (const char* empty : {"null", "{}", "[1]", "\"x\""}) {
        const CollectedPage p = collected_page_from_value(Json::parse(empty));
        EXPECT_TRUE(p.elements.empty() && p.url.empty()) << empty;
    }
}

TEST(CollectedPage, StoredScreenRect) {
    const struct {
        const char* element;
        std::optional<Rect> rect;
    } cases[] = {
        {R"({"screen_rect": {"x": 10, "y": 20, "width": 5, "height": 7}})", make_rect(10, 20, 5, 7)},
        {R"({"screen_rect": {"x": -10, "y": 20, "width": 5, "height": 7, "center_x": 0}})", make_rect(-10, 20, 5, 7)},
        {R"({"screen_rect": {"x": 10, "y": 20, "width": 0, "height": 7}})", std::nullopt},
        {R"({"screen_rect": {"x": 10.5, "y": 20, "width": 5, "height": 7}})", std::nullopt},
        {R"({"screen_rect": {"x": 10, "y": 20, "width": 5.0, "height": 7}})", std::nullopt},
        {R"({"screen_rect": {"x": 10, "y": 20, "width": 5}})", std::nullopt},
        {R"({"rect": {"x": 10, "y": 20, "width": 5, "height": 7}})", std::nullopt},
        // cut to 32 bits: 4294967297 reads as 1
        {R"({"screen_rect": {"x": 4294967297, "y": 0, "width": 4294967298, "height": 1}})", make_rect(1, 0, 2, 1)},
        {R"({"screen_rect": {"x": 0, "y": 0, "width": 18446744073709551615, "height": 1}})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = element_screen_rect(Json::parse(c.element));
        ASSERT_EQ(got.has_value(), c.rect.has_value()) << c.element;
        if (got) {
            EXPECT_EQ(win32::rect_to_json(*got), win32::rect_to_json(*c.rect)) << c.element;
        }
    }
}

// ---- web find filters ----

TEST(FindFilter, TextSelectorAndRole) {
    const Json button = Json::parse(R"({"tag":"button","role":"","text":"Go","selector":"#go"})");
    const Json div_button = Json::parse(R"({"tag":"div","role":"Button","text":"Toggle","selector":"div.t"})");
    const Json input = Json::parse(
        R"({"tag":"input","role":"","text":"","placeholder":"Sign In","aria_label":"User","value":"x","selector":"input[name=\"user\"]"})");
    const Json broken = Json::parse(R"({"tag":"INPUT","text":5})");
    const std::optional<std::string> none;
    using O = std::optional<std::string>;
    const struct {
        const Json& element;
        O text, selector, role;
        bool match;
    } cases[] = {
        {button, none, none, O("BUTTON"), true},
        {div_button, none, none, O("button"), true},
        {input, none, none, O("button"), false},
        {input, O("sign in"), none, none, true},
        {input, O("user sign in x"), none, none, true},  // the fields joined by spaces
        {button, O("sign in"), none, none, false},
        {input, none, O("NAME=\"USER"), none, true},
        {input, O(""), O(""), none, true},
        {button, O("go"), O("#go"), O("button"), true},
        {button, O("go"), O("#stop"), none, false},
        {broken, none, none, O("input"), true},
        {broken, O("5"), none, none, false},  // a text that is no string counts as empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(element_matches(c.element, c.text, c.selector, c.role), c.match)
            << c.element.dump() << " " << c.text.value_or("-") << " " << c.selector.value_or("-") << " "
            << c.role.value_or("-");
    }
}

// ---- scrolling ----

TEST(ScrollDelta, DirectionsAndAmounts) {
    const struct {
        const char* direction;
        int32_t amount;
        int64_t dx, dy;
    } cases[] = {
        {"down", 500, 0, 500},   {"Down", 500, 0, 500},          {"up", -300, 0, -300},
        {"left", 0, -50, 0},     {"right", 10, 50, 0},           {"UP", 49, 0, -50},
        {"down", INT32_MIN, 0, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scroll_delta(c.direction, c.amount), (std::pair<int64_t, int64_t>{c.dx, c.dy})) << c.direction;
    }
    EXPECT_EQ(error_of([] { scroll_delta("Diagonal", 5); }), "Unsupported scroll direction: diagonal");
}

}  // namespace
}  // namespace tovak::web
