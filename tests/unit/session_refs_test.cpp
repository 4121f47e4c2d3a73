// Ref binding, lookup and point resolution.
#include <gtest/gtest.h>

#include "core/session/session.h"
#include "support/error.h"
#include "scratch_dir.h"
#include "stored_session.h"

namespace tovak::session {
namespace {

LoadedSession with_refs() {
    LoadedSession s;
    s.data.ui_refs = Json{{"@e12", {{"ref", "@e12"}, {"rect", {{"x", 10}, {"y", 20}, {"width", 101}, {"height", 51}}}}},
                          {"@e1", {{"ref", "@e1"}, {"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10},
                                                            {"center_x", 500}, {"center_y", 600}}}}},
                          {"@w1", {{"ref", "@w1"}, {"rect", {{"x", 1}, {"y", 1}}}}}};
    s.data.ocr_refs = Json{{"@t3", {{"ref", "@t3"}, {"rect", {{"x", 100}, {"y", 200}, {"width", 20}, {"height", 10}}}}}};
    s.data.web_refs = Json{
        {"@w1", {{"ref", "@w1"}, {"screen_rect", {{"x", 0}, {"y", 0}, {"width", 40}, {"height", 20}}}}},
        {"@w2", {{"ref", "@w2"}, {"screen_rect", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 20}}},
                 {"rect", {{"x", 2}, {"y", 4}, {"width", 6}, {"height", 8}}}}},
        {"@w3", {{"ref", "@w3"}, {"screen_rect", {{"x", 0}, {"y", 0}, {"width", 2.5}, {"height", 20}}},
                 {"rect", {{"x", 2}, {"y", 4}, {"width", 6}, {"height", 8}}}}},
        {"@w4", {{"ref", "@w4"}, {"x", 30}, {"y", 40}, {"width", 10}, {"height", 10}}},
        {"@w5", {{"ref", "@w5"}, {"rect", "not a rect"}}}};
    return s;
}

struct PointCase {
    std::string target;
    std::optional<int32_t> y;
    int32_t want_x, want_y;
};

TEST(SessionRefs, ResolvesTargetsToPoints) {
    const LoadedSession s = with_refs();
    const std::vector<PointCase> cases = {
        {"e12", std::nullopt, 60, 45},  // x + width/2, y + height/2
        {"@e12", std::nullopt, 60, 45},
        {" @e12 ", std::nullopt, 60, 45},
        {"@e1", std::nullopt, 500, 600},  // stored centre wins
        {"@t3", 200, 110, 205},           // a ref ignores the given y
        {"t3", std::nullopt, 110, 205},
        {"@w1", std::nullopt, 1, 1},      // in both ui and web: the UI element
        {"@w2", std::nullopt, 5, 8},      // zero-width screen_rect: its rect
        {"@w3", std::nullopt, 5, 8},      // fractional width: its rect
        {"@w4", std::nullopt, 35, 45},    // no rect members: the value itself
        {"@w5", std::nullopt, 0, 0},      // a rect that is no object
        {"12.9 , -4", std::nullopt, 12, -4},
        {" 12.9 , -4 ", std::nullopt, 12, -4},
        {"100", 200, 100, 200},
        {"1e12,-1e12", std::nullopt, 2147483647, -2147483647 - 1},
        {"nan,Infinity", std::nullopt, 0, 2147483647},
        {"-3.9,+.5", std::nullopt, -3, 0},
        {"1.,2", std::nullopt, 1, 2},
    };
    for (const auto& c : cases) {
        const ResolvedPoint p = resolve_point(s, c.target, c.y);
        EXPECT_EQ(p.x, c.want_x) << c.target;
        EXPECT_EQ(p.y, c.want_y) << c.target;
    }
    EXPECT_TRUE(resolve_point(s, "@t3", std::nullopt).ref.has_value());
    EXPECT_FALSE(resolve_point(s, "1,2", std::nullopt).ref.has_value());
}

TEST(SessionRefs, ResolutionErrors) {
    const LoadedSession s = with_refs();
    const std::string not_found =
        "' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` (@wN) first.";
    const std::vector<std::tuple<std::string, std::optional<int32_t>, std::string>> cases = {
        {"12", std::nullopt, "Expected Y coordinate alongside X='12', or use '@eN' / 'x,y'"},
        {"12,30,5", std::nullopt, "Expected Y coordinate alongside X='12,30,5', or use '@eN' / 'x,y'"},
        {"12,", std::nullopt, "Invalid Y coordinate '': cannot parse float from empty string"},
        {"abc,1", std::nullopt, "Invalid X coordinate 'abc': invalid float literal"},
        {"1, 2x", std::nullopt, "Invalid Y coordinate '2x': invalid float literal"},
        {"  ", std::nullopt, "Expected Y coordinate alongside X='  ', or use '@eN' / 'x,y'"},
        {"", 5, "Invalid X coordinate '': cannot parse float from empty string"},
        {"e12", 5, "Invalid X coordinate 'e12': invalid float literal"},
        {"0x10", 5, "Invalid X coordinate '0x10': invalid float literal"},
        {"E12", std::nullopt, "Reference 'E12" + not_found},
        {"@e99", std::nullopt, "Reference '@e99" + not_found},
    };
    for (const auto& [target, y, message] : cases) {
        try {
            resolve_point(s, target, y);
            ADD_FAILURE() << target << " resolved";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_message(), message) << target;
        }
    }
    try {
        lookup_ref(s, " nope ");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "Reference ' nope " + not_found);  // the name as given
    }
}

TEST(SessionRefs, BindingReplacesTheTableOfItsKind) {
    test::ScratchDir dir;
    SessionData saved = with_refs().data;
    saved.active_hwnd = 77;
    saved.active_window_title = "before";
    save_session(dir.file("session.json"), saved);
    LoadedSession s = load_session(dir.file("session.json"));
    store_ui_refs(s, 0,
                  {Json{{"ref", "@e1"}, {"n", 1}}, Json{{"ref", "@e1"}, {"n", 2}}, Json::object(), Json{{"ref", 5}},
                   Json{{"no_ref", true}}, Json("@e9")},
                  "ignored");
    EXPECT_EQ(s.data.ui_refs, (Json{{"@e1", {{"ref", "@e1"}, {"n", 2}}}}));
    EXPECT_EQ(s.data.active_hwnd, 77u);  // handle 0 leaves the active window
    EXPECT_EQ(s.data.active_window_title, "before");
    EXPECT_EQ(ref_table(s, kOcrRefs).size(), 1u);  // other kinds untouched
    EXPECT_EQ(test::stored_session(s.path).ui_refs, s.data.ui_refs);  // saved

    store_ocr_refs(s, 0x10, {}, "Editor");
    EXPECT_TRUE(s.data.ocr_refs.empty());
    EXPECT_EQ(s.data.active_hwnd, 0x10u);
    EXPECT_EQ(s.data.active_window_title, "Editor");

    s.data.web_target_id = "old";
    store_web_refs(s, 9333, "", {Json{{"ref", "@w1"}}});
    EXPECT_EQ(s.data.web_cdp_port, 9333);
    EXPECT_EQ(s.data.web_target_id, "old");
    store_web_refs(s, 9333, "new", {});
    EXPECT_EQ(s.data.web_target_id, "new");

    set_active_window(s, 0, "gone");
    EXPECT_FALSE(s.data.active_hwnd);
    EXPECT_EQ(s.data.active_window_title, "gone");
}

TEST(SessionRefs, FailedSaveKeepsTheBindingInMemory) {
    test::ScratchDir dir;
    LoadedSession s;
    s.path = dir.path().string();  // a folder: the save fails
    EXPECT_THROW(store_ui_refs(s, 5, {Json{{"ref", "@e1"}}}, "t"), Error);
    EXPECT_EQ(s.data.ui_refs.size(), 1u);
    EXPECT_EQ(s.data.active_hwnd, 5u);
}

}  // namespace
}  // namespace tovak::session
