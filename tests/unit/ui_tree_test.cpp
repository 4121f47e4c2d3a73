// Element records, tree walks, live lookup, and the listing commands over a scripted tree.
#include <gtest/gtest.h>

#include "core/ui/commands.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "ui_fake.h"

namespace tovak::test {
namespace {

// Window
//   Pane "Main" (offscreen)
//     Button "Save"
//     Edit "Name" class RichEdit20W
//   Group "Options"
//     CheckBox "Wrap" (disabled)
//     Edit "Path" class Edit
//       Button "Browse"
FakeNode sample_tree() {
    FakeNode root = node(kWindow, "Fixture", 100, 100, 400, 300);
    FakeNode pane = node(kPane, "Main", 100, 130, 400, 200);
    pane.offscreen = true;
    FakeNode save = node(kButton, "Save", 110, 140, 80, 24);
    save.auto_id = "btnSave";
    FakeNode name = node(kEdit, "Name", 110, 170, 200, 20);
    name.class_name = "RichEdit20W";
    pane.children = {save, name};
    FakeNode group = node(kGroup, "Options", 100, 330, 400, 60);
    FakeNode wrap = node(kCheckBox, "Wrap", 110, 340, 60, 20);
    wrap.enabled = false;
    FakeNode path = node(kEdit, "Path", 180, 340, 200, 20);
    path.class_name = "Edit";
    path.children = {node(kButton, "Browse", 390, 340, 30, 20)};
    group.children = {wrap, path};
    root.children = {pane, group};
    return root;
}

std::vector<std::string> names(const std::vector<UiElement>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name + "@" + std::to_string(e.depth));
    return out;
}

std::vector<UiElement> walk(FakeWorld& world, ui::WalkLimits limits) {
    FakeAutomation automation(world);
    return ui::collect_elements(automation, 0x1234, limits);
}

TEST(UiElementRecord, ReadsPropertiesWithDefaultsAndTableOrder) {
    FakeWorld w;
    struct TypeCase {
        int32_t id;
        const char* name;
    };
    for (TypeCase c : std::vector<TypeCase>{{50000, "Button"}, {50001, "Unknown"}, {50022, "Unknown"},
                                            {50027, "Unknown"}, {50028, "Unknown"}, {50033, "Pane"},
                                            {50034, "Unknown"}, {49999, "Unknown"}, {50030, "Document"}}) {
        w.root = node(c.id, "x");
        FakeElement e(w, &w.root, nullptr, 0);
        UiElement r = ui::element_record(e, 3, 7);
        EXPECT_EQ(r.control_type, c.name) << c.id;
        EXPECT_EQ(r.control_type_id, c.id);
        EXPECT_EQ(r.depth, 3u);
        EXPECT_EQ(r.window_hwnd, 7u);
    }

    // An element that went away reads as defaults.
    w.root = node(kButton, "gone", 10, 10, 50, 50);
    w.root.vanished = true;
    w.root.patterns = {Pattern::Invoke};
    FakeElement gone(w, &w.root, nullptr, 0);
    UiElement r = ui::element_record(gone, 0, 0);
    EXPECT_EQ(r.control_type, "Unknown");
    EXPECT_EQ(r.control_type_id, 0);
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.rect.width, 0);
    EXPECT_TRUE(r.patterns.empty());

    // Patterns in table order; legacy value only when the Value pattern gave nothing.
    w.root = node(kCheckBox, "box", 10, 20, 5, -4);
    w.root.patterns = {Pattern::LegacyIAccessible, Pattern::Toggle, Pattern::Invoke, Pattern::Value};
    w.root.legacy = "legacy";
    w.root.toggle = 7;
    FakeElement box(w, &w.root, nullptr, 0);
    r = ui::element_record(box, 0, 0);
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"Invoke", "Value", "Toggle", "LegacyIAccessible"}));
    EXPECT_EQ(r.value, "legacy");
    EXPECT_EQ(r.toggle_state, "unknown");
    EXPECT_EQ(r.rect.width, 5);
    EXPECT_EQ(r.rect.center_x, 12);
    EXPECT_EQ(r.rect.height, 0);  // bottom above top
    EXPECT_EQ(r.rect.center_y, 20);

    w.root.value = "typed";
    EXPECT_EQ(ui::element_record(box, 0, 0).value, "typed");
}

TEST(UiElementRecord, JsonHasRefOnlyWhenBoundAndToggleStateAlways) {
    UiElement e;
    e.name = "OK";
    Json j = ui::ui_element_to_json(e);
    EXPECT_FALSE(j.contains("ref"));
    ASSERT_TRUE(j.contains("toggle_state"));
    EXPECT_TRUE(j["toggle_state"].is_null());
    EXPECT_EQ(j["rect"]["center_x"], 0);
    EXPECT_EQ(j.size(), 15u);
    e.ref = "@e4";
    e.toggle_state = "on";
    j = ui::ui_element_to_json(e);
    EXPECT_EQ(j["ref"], "@e4");
    EXPECT_EQ(j["toggle_state"], "on");
}

TEST(UiWalk, FiltersKeepWalkingChildrenAndLimitsStopReading) {
    FakeWorld w;
    w.root = sample_tree();

    EXPECT_EQ(names(walk(w, {10, 300, false, true})),
              (std::vector<std::string>{"Fixture@0", "Main@1", "Save@2", "Name@2", "Options@1", "Wrap@2", "Path@2",
                                        "Browse@3"}));
    // The offscreen pane is left out but its children are listed.
    EXPECT_EQ(names(walk(w, {10, 300, false, false})),
              (std::vector<std::string>{"Fixture@0", "Save@2", "Name@2", "Options@1", "Wrap@2", "Path@2", "Browse@3"}));
    // Interactive only: depth gaps, the window itself never listed.
    EXPECT_EQ(names(walk(w, {10, 300, true, true})),
              (std::vector<std::string>{"Save@2", "Name@2", "Wrap@2", "Path@2", "Browse@3"}));
    // Depth limit: elements at max depth are listed, their children not visited.
    EXPECT_EQ(names(walk(w, {2, 300, false, true})).size(), 7u);

    w.reads = 0;
    EXPECT_EQ(names(walk(w, {0, 300, false, true})), (std::vector<std::string>{"Fixture@0"}));
    EXPECT_EQ(w.reads, 1);

    w.reads = 0;
    EXPECT_EQ(walk(w, {10, 5, false, true}).size(), 5u);
    EXPECT_EQ(w.reads, 5);  // nothing is read once the list is full

    w.reads = 0;
    EXPECT_TRUE(walk(w, {10, 0, false, true}).empty());
    EXPECT_EQ(w.reads, 0);
}

struct LookupCase {
    const char* what;
    Json stored;
    std::string want;  // name of the element found, or the error text
};

TEST(UiFindElement, StoredRefsAreReidentifiedByIdNameThenClassAndPosition) {
    FakeWorld w;
    w.root = sample_tree();
    FakeAutomation automation(w);
    auto rect = [](int cx, int cy) { return Json{{"center_x", cx}, {"center_y", cy}}; };
    // A ref that matches nothing says to list the window again.
    const std::string again = ": the window changed since it was listed; run `tovak ui tree` again and use its @eN refs";
    const std::string no_match = "Stored UI ref did not match any live control (name='', type='', auto_id='')" + again;
    const std::vector<LookupCase> cases = {
        {"automation id", {{"automation_id", "btnSave"}, {"name", "Other"}}, "Save"},
        {"id gone, name kept", {{"automation_id", "gone"}, {"name", "Path"}, {"control_type", "Edit"}}, "Path"},
        {"name with the wrong type", {{"name", "Path"}, {"control_type", "Button"}},
         "Stored UI ref did not match any live control (name='Path', type='Button', auto_id='')" + again},
        // "Path" (class Edit) has its centre at (280, 350).
        {"moved 60 px", {{"class_name", "Edit"}, {"rect", rect(280 + 36, 350 + 48)}}, "Path"},
        {"moved 90 px", {{"class_name", "Edit"}, {"rect", rect(280 + 90, 350)}}, no_match},
        {"centre 0,0 never matches by class", {{"class_name", "Edit"}, {"rect", rect(0, 0)}}, no_match},
        {"OCR ref", {{"ref", "@t3"}, {"text", "Path"}, {"rect", rect(280, 350)}}, no_match},
        {"not an object", Json::array({1, 2}), no_match},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = ui::find_element(automation, 1, {c.stored, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0})
                      .record.name;
        } catch (const Error& e) {
            got = e.full_message();
        }
        EXPECT_EQ(got, c.want) << c.what;
    }

    // Equal distance: the earlier element in walk order wins.
    FakeNode a = node(kEdit, "A", 0, 0, 20, 20), b = node(kEdit, "B", 40, 0, 20, 20);
    a.class_name = b.class_name = "Edit";
    w.root.children = {a, b};
    ui::ElementQuery by_class;
    by_class.stored_ref = Json{{"class_name", "Edit"}, {"rect", rect(30, 10)}};
    auto found = ui::find_element(automation, 1, by_class);
    EXPECT_EQ(found.record.name, "A");
    EXPECT_NE(found.element, nullptr);
}

// Two rows with a "Delete" button each (same name, same automation id): a ref
// names its own row's button, found by its recorded centre, or fails.
TEST(UiFindElement, StoredRefsAmongSameNamedElementsTakeTheirOwn) {
    FakeWorld w;
    w.root = node(kWindow, "Fixture", 100, 100, 400, 300);
    FakeNode row1 = node(kButton, "Delete", 110, 110, 60, 20);  // centre 140,120
    FakeNode row2 = node(kButton, "Delete", 110, 140, 60, 20);  // centre 140,150
    row1.auto_id = row2.auto_id = "del";
    FakeNode label = node(kEdit, "Delete", 200, 140, 60, 20);  // same name, other type
    w.root.children = {row1, row2, label};
    FakeAutomation automation(w);
    auto rect = [](int cx, int cy) { return Json{{"center_x", cx}, {"center_y", cy}}; };
    const std::vector<LookupCase> cases = {
        {"name, row 2", {{"ref", "@e2"}, {"name", "Delete"}, {"control_type", "Button"}, {"rect", rect(140, 150)}},
         "Delete@140,150"},
        {"name, row 1", {{"ref", "@e1"}, {"name", "Delete"}, {"control_type", "Button"}, {"rect", rect(140, 120)}},
         "Delete@140,120"},
        {"automation id, row 2", {{"automation_id", "del"}, {"control_type", "Button"}, {"rect", rect(140, 150)}},
         "Delete@140,150"},
        {"the only one of its type", {{"name", "Delete"}, {"control_type", "Edit"}, {"rect", rect(1, 1)}},
         "Delete@230,150"},
        {"moved away", {{"ref", "@e2"}, {"name", "Delete"}, {"control_type", "Button"}, {"rect", rect(140, 160)}},
         "ref @e2 no longer names one element: 2 live elements have its name 'Delete' and none is at its recorded "
         "centre (140, 160); list the window again"},
        {"no position", {{"automation_id", "del"}, {"control_type", "Button"}},
         "Stored UI ref no longer names one element: 2 live elements have its automation id 'del' and it records "
         "no position; list the window again"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            ui::ElementQuery q;
            q.stored_ref = c.stored;
            UiElement e = ui::find_element(automation, 1, q).record;
            got = e.name + "@" + std::to_string(e.rect.center_x) + "," + std::to_string(e.rect.center_y);
        } catch (const Error& e) {
            got = e.full_message();
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(UiFindElement, CriteriaPickTheIndexedMatch) {
    FakeWorld w;
    w.root = sample_tree();
    FakeAutomation automation(w);
    auto find = [&](ui::ElementQuery q) {
        try {
            return ui::find_element(automation, 1, q).record.name;
        } catch (const Error& e) {
            return e.full_message();
        }
    };
    EXPECT_EQ(find({std::nullopt, std::nullopt, "edit", std::nullopt, std::nullopt, 1}), "Path");
    EXPECT_EQ(find({std::nullopt, std::nullopt, "edi", std::nullopt, std::nullopt, 0}),
              "No matching UI Automation element found");
    EXPECT_EQ(find({std::nullopt, std::nullopt, "edit", std::nullopt, std::nullopt, 2}),
              "No matching UI Automation element found");
    EXPECT_EQ(find({std::nullopt, std::string(""), std::nullopt, std::nullopt, std::nullopt, 0}), "Fixture");
    EXPECT_EQ(find({}), "Fixture");
    EXPECT_EQ(find({std::nullopt, "SAV", std::nullopt, "BTNSAVE", std::nullopt, 0}), "Save");
    EXPECT_EQ(find({std::nullopt, std::nullopt, std::nullopt, std::nullopt, "rich", 0}), "Name");
}

class UiListing : public ::testing::Test {
protected:
    void SetUp() override {
        desktop.world.root = sample_tree();
        session.path = dir.file("session.json");
        session.data.ui_refs = Json{{"@e9", {{"ref", "@e9"}, {"name", "old"}}}};
        session.data.active_hwnd = 77;
    }
    ScratchDir dir;
    FakeUiDesktop desktop;
    session::LoadedSession session;
};

TEST_F(UiListing, TreeNumbersListedElementsAndBindsThem) {
    Json r = ui::ui_tree(desktop, &session, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         {10, 300, true, false});
    EXPECT_EQ(desktop.asked_fallback, 77u);
    ASSERT_EQ(r["element_count"], 5);
    EXPECT_EQ(r["window"]["hwnd"], 0x1234);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r["elements"][i]["ref"], "@e" + std::to_string(i + 1));
    EXPECT_EQ(r["elements"][4]["name"], "Browse");
    EXPECT_EQ(session.data.ui_refs.size(), 5u);
    EXPECT_FALSE(session.data.ui_refs.contains("@e9"));
    EXPECT_EQ(session.data.ui_refs["@e2"]["name"], "Name");
    EXPECT_EQ(session.data.active_hwnd, 0x1234u);
    EXPECT_EQ(session.data.active_window_title, "Fixture");
    // Saved to the session file.
    EXPECT_NE(read_bytes(session.path).find("\"@e5\""), std::string::npos);

    // An empty listing still replaces the refs.
    r = ui::ui_tree(desktop, &session, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    {0, 300, true, false});
    EXPECT_EQ(r["element_count"], 0);
    EXPECT_TRUE(session.data.ui_refs.empty());

    // Without a session the refs are only in the output; a failed window lookup binds nothing.
    r = ui::ui_tree(desktop, nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    {1, 300, false, true});
    EXPECT_EQ(r["elements"][0]["ref"], "@e1");
    desktop.window_error = "No window matched filter";
    session.data.ui_refs = Json{{"@e1", {{"ref", "@e1"}}}};
    EXPECT_EQ(error_of([&] {
                  ui::ui_tree(desktop, &session, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              {});
              }),
              "No window matched filter");
    EXPECT_TRUE(session.data.ui_refs.contains("@e1"));
}

TEST_F(UiListing, FindMatchesCriteriaAndBindsOnlyMatches) {
    auto find = [&](ui::OptText name, ui::OptText type, ui::OptText class_name, bool enabled) {
        Json r = ui::ui_find(desktop, session, name, type, std::nullopt, class_name, enabled, std::nullopt,
                             std::nullopt, std::nullopt, 10);
        std::vector<std::string> out;
        for (const auto& m : r["matches"]) out.push_back(m["ref"].get<std::string>() + "=" + m["name"].get<std::string>());
        EXPECT_EQ(r["match_count"], out.size());
        return out;
    };
    // No substring contains "save|open": the expression matches Save in any case.
    EXPECT_EQ(find("save|OPEN", std::nullopt, std::nullopt, false), (std::vector<std::string>{"@e1=Save"}));
    EXPECT_EQ(session.data.ui_refs.size(), 1u);
    EXPECT_EQ(session.data.active_hwnd, 0x1234u);
    EXPECT_EQ(find("edi", std::nullopt, std::nullopt, false), std::vector<std::string>{});
    // No match: the earlier refs stay.
    EXPECT_EQ(session.data.ui_refs.size(), 1u);
    EXPECT_EQ(find("(", std::nullopt, std::nullopt, false), std::vector<std::string>{});
    EXPECT_EQ(find(std::nullopt, "EDIT", std::nullopt, false), (std::vector<std::string>{"@e1=Name", "@e2=Path"}));
    EXPECT_EQ(find(std::nullopt, "edi", std::nullopt, false), std::vector<std::string>{});
    EXPECT_EQ(find(std::nullopt, std::nullopt, "rich", false), (std::vector<std::string>{"@e1=Name"}));
    EXPECT_EQ(find(std::nullopt, "checkbox", std::nullopt, true), std::vector<std::string>{});
    EXPECT_EQ(find(std::nullopt, std::nullopt, std::nullopt, false).size(), 8u);

    // A name holding a parenthesis matches it literally.
    desktop.world.root.children[1].children[0].name = "Wrap (long)";
    EXPECT_EQ(find("p (", std::nullopt, std::nullopt, false), (std::vector<std::string>{"@e1=Wrap (long)"}));
}

TEST_F(UiListing, InspectReportsThePointElementWithoutBinding) {
    Json r = ui::ui_inspect(desktop, -5, 20);
    EXPECT_EQ(r["name"], "Fixture");
    EXPECT_EQ(r["depth"], 0);
    EXPECT_EQ(r["window_hwnd"], 0);
    EXPECT_FALSE(r.contains("ref"));
    EXPECT_EQ(r["probe_point"], (Json{{"x", -5}, {"y", 20}}));
    EXPECT_TRUE(session.data.ui_refs.contains("@e9"));
}

TEST_F(UiListing, TargetsAreRefsOrNames) {
    session.data.ui_refs = Json{{"@e12", {{"ref", "@e12"}, {"name", "Save"}, {"window_hwnd", 555}}},
                                {"@e13", {{"ref", "@e13"}, {"window_hwnd", -4}}}};
    session.data.ocr_refs = Json{{"@t3", {{"ref", "@t3"}, {"text", "Open"}}}};
    struct Case {
        std::string target;
        ui::OptText name;
        std::optional<uint64_t> hwnd;
        bool is_ref;
        ui::OptText want_name;
        std::optional<uint64_t> want_hwnd;
    };
    const std::vector<Case> cases = {
        {"@e12", std::nullopt, std::nullopt, true, std::nullopt, 555},
        {"  e12 ", std::nullopt, std::nullopt, true, std::nullopt, 555},
        {"e12", "Other", 9, true, "Other", 9},
        {"@e13", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
        {"@t3", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
        {"e", std::nullopt, std::nullopt, false, "e", std::nullopt},
        {"e1x", std::nullopt, std::nullopt, false, "e1x", std::nullopt},
        {" Save ", std::nullopt, 4, false, "Save", 4},
        {"Save", "Open", std::nullopt, false, "Open", std::nullopt},
        {"   ", std::nullopt, std::nullopt, false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        ui::ResolvedUiTarget r = ui::resolve_ui_target(session, c.target, c.name, c.hwnd);
        EXPECT_EQ(r.stored_ref.has_value(), c.is_ref) << c.target;
        EXPECT_EQ(r.name, c.want_name) << c.target;
        EXPECT_EQ(r.hwnd, c.want_hwnd) << c.target;
    }
    EXPECT_EQ(ui::resolve_ui_target(session, "@t3", std::nullopt, std::nullopt).stored_ref->at("text"), "Open");
    EXPECT_EQ(error_of([&] { ui::resolve_ui_target(session, " E12", std::nullopt, std::nullopt); }),
              "Reference 'E12' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` "
              "(@wN) first.");
    ui::ResolvedUiTarget none = ui::resolve_ui_target(session, std::nullopt, "N", 3);
    EXPECT_FALSE(none.stored_ref);
    EXPECT_EQ(none.name, "N");
    EXPECT_EQ(none.hwnd, 3u);
}

}  // namespace
}  // namespace tovak::test
