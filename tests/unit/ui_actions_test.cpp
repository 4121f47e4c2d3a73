// Element actions over a scripted tree: which pattern or input does the work,
// the fallbacks, and the errors.
#include <gtest/gtest.h>

#include "core/ui/commands.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "ui_fake.h"

namespace tovak::test {
namespace {

using Log = std::vector<std::string>;

class UiActions : public ::testing::Test {
protected:
    void SetUp() override {
        session.path = dir.file("session.json");
        session.data.active_hwnd = 77;
        FakeNode& root = desktop.world.root = node(kWindow, "Fixture", 100, 100, 400, 300);

        FakeNode ok = node(kButton, "OK", 110, 110, 80, 20);  // centre 150,120
        ok.patterns = {Pattern::Invoke};
        FakeNode wrap = node(kCheckBox, "Wrap", 110, 140, 40, 20);  // centre 130,150
        wrap.patterns = {Pattern::Toggle};
        wrap.toggle = 1;
        FakeNode plain = node(kButton, "Plain", 200, 140, 40, 20);  // no pattern, centre 220,150
        FakeNode hidden = node(kButton, "Hidden");                   // no pattern, no rectangle
        FakeNode edit = node(kEdit, "Name", 110, 170, 200, 20);     // centre 210,180
        edit.patterns = {Pattern::Value};
        FakeNode list = node(kList, "Items", 110, 200, 200, 80);    // centre 210,240
        list.patterns = {Pattern::Scroll};
        FakeNode tab = node(kTabItem, "General", 320, 110, 60, 20);
        tab.patterns = {Pattern::SelectionItem};
        FakeNode combo = node(kComboBox, "December", 320, 140, 100, 20);
        combo.patterns = {Pattern::ExpandCollapse};
        FakeNode dec = node(kListItem, "December", 320, 160, 100, 20);
        dec.patterns = {Pattern::SelectionItem};
        FakeNode dec24 = node(kListItem, "December 2024", 320, 180, 100, 20);
        dec24.patterns = {Pattern::SelectionItem};
        combo.children = {dec, dec24};
        root.children = {ok, wrap, plain, hidden, edit, list, tab, combo};
    }

    FakeNode& child(const std::string& name) {
        for (auto& c : desktop.world.root.children)
            if (c.name == name) return c;
        throw std::runtime_error("no node " + name);
    }

    Json click(ui::OptText target, const std::string& method = "auto", const std::string& button = "left",
               bool dbl = false) {
        return ui::ui_click(desktop, session, target, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
                            std::nullopt, std::nullopt, std::nullopt, method, button, dbl);
    }
    Json type(ui::OptText target, const std::string& text, const std::string& method = "auto", bool enter = false) {
        return ui::ui_type(desktop, text, session, target, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt,
                           std::nullopt, std::nullopt, method, enter);
    }
    Json scroll(const std::string& direction, int32_t clicks, ui::OptText target) {
        return ui::ui_scroll(desktop, direction, clicks, session, target, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt);
    }
    Json select(ui::OptText target, ui::OptText item) {
        return ui::select_item(desktop, item, session, target, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt);
    }
    Json toggle(ui::OptText target, const std::string& state) {
        return ui::toggle_element(desktop, state, session, target, std::nullopt, std::nullopt, std::nullopt, 0,
                                  std::nullopt, std::nullopt, std::nullopt);
    }
    // The log without the walks.
    Log actions() {
        Log out;
        for (const auto& line : desktop.log())
            if (line.rfind("walk:", 0) != 0) out.push_back(line);
        desktop.log().clear();
        return out;
    }

    ScratchDir dir;
    FakeUiDesktop desktop;
    session::LoadedSession session;
};

TEST_F(UiActions, ClickPrefersPatternsAndFallsBackToTheMouse) {
    struct Case {
        std::string target, method, button;
        bool dbl;
        std::string want_method;
        Log want_log;
    };
    const std::vector<Case> cases = {
        {"OK", "auto", "left", false, "Invoke", {"invoke:OK"}},
        {"OK", "auto", "LEFT", false, "Invoke", {"invoke:OK"}},
        {"OK", "auto", "left", true, "click_fallback", {"focus_window:4660", "click:150,120:left:2"}},
        {"OK", "CLICK", "left", false, "click", {"click:150,120:left:1"}},
        {"OK", "auto", "right", false, "click_fallback", {"focus_window:4660", "click:150,120:right:1"}},
        {"OK", "auto", "l", false, "click_fallback", {"focus_window:4660", "click:150,120:l:1"}},
        {"Wrap", "auto", "left", false, "Toggle", {"toggle:Wrap"}},
        {"Wrap", "invoke", "left", false, "click_fallback", {"focus_window:4660", "click:130,150:left:1"}},
        {"Plain", "mouse", "left", false, "click_fallback", {"focus_window:4660", "click:220,150:left:1"}},
        {"General", "auto", "left", false, "SelectionItem", {"select:General"}},
    };
    for (const auto& c : cases) {
        Json r = click(c.target, c.method, c.button, c.dbl);
        EXPECT_EQ(r["method"], c.want_method) << c.target << " " << c.method;
        EXPECT_EQ(actions(), c.want_log) << c.target << " " << c.method;
        EXPECT_EQ(r["element"]["name"], c.target);
        EXPECT_FALSE(r["element"].contains("ref"));
        EXPECT_EQ(r.contains("mouse"), c.want_method == "click" || c.want_method == "click_fallback");
    }

    // A failing Invoke moves on to the fallback.
    child("OK").failing["invoke"] = "Access is denied. (0x80070005)";
    EXPECT_EQ(click("OK")["method"], "click_fallback");
    actions();

    EXPECT_EQ(error_of([&] { click("Hidden"); }), "UIA Invoke unavailable and element bounding box is empty");
    EXPECT_EQ(error_of([&] { click("Hidden", "click"); }), "Target UI element has zero bounding box");
    EXPECT_EQ(error_of([&] { click("Nothing"); }), "No matching UI Automation element found");
    EXPECT_EQ(actions(), Log{});

    // A disabled control: no pattern, no mouse, whatever the method.
    child("OK").failing.clear();
    child("OK").enabled = false;
    for (const char* method : {"auto", "invoke", "click", "mouse"}) {
        EXPECT_EQ(error_of([&] { click("OK", method); }),
                  "Target UI element Button 'OK' is disabled: nothing was clicked")
            << method;
    }
    EXPECT_EQ(actions(), Log{});
}

TEST_F(UiActions, RefsActInTheirOwnWindow) {
    session.data.ui_refs = Json{{"@e3", {{"ref", "@e3"}, {"name", "OK"}, {"window_hwnd", 555}}}};
    Json r = ui::ui_click(desktop, session, "e3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
                          "Other window", std::nullopt, std::nullopt, "auto", "left", false);
    EXPECT_EQ(r["method"], "Invoke");
    EXPECT_EQ(desktop.asked_hwnd, 555u);
    EXPECT_EQ(desktop.asked_target, "Other window");
    EXPECT_EQ(desktop.asked_fallback, 77u);
    EXPECT_EQ(desktop.log().front(), "walk:4660");
    EXPECT_EQ(error_of([&] { click("@e4"); }),
              "Reference '@e4' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` "
              "(@wN) first.");
}

// `ui tree` lists a "Delete" button and a "Qty" field on each of two rows: each
// ref acts on its own row, never on the first element of that name.
TEST_F(UiActions, RefsToSameNamedElementsActOnTheirOwnRow) {
    FakeNode& root = desktop.world.root;
    root.children.clear();
    for (int32_t y : {110, 140}) {
        FakeNode del = node(kButton, "Delete", 110, y, 60, 20);
        FakeNode qty = node(kEdit, "Qty", 200, y, 60, 20);
        qty.patterns = {Pattern::Value};
        root.children.push_back(del);
        root.children.push_back(qty);
    }
    ui::ui_tree(desktop, &session, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                {10, 300, false, true});
    ASSERT_EQ(session.data.ui_refs["@e4"]["name"], "Delete");  // @e1 is the window
    actions();

    EXPECT_EQ(click("@e4", "click")["element"]["rect"]["center_y"], 150);
    EXPECT_EQ(actions(), Log{"click:140,150:left:1"});
    EXPECT_EQ(type("@e5", "7")["method"], "ValuePattern");
    EXPECT_EQ(root.children[1].value, "");
    EXPECT_EQ(root.children[3].value, "7");
    actions();

    // Row 2 moved: its ref no longer tells the two buttons apart.
    root.children[2].rect = {110, 170, 170, 190};
    EXPECT_EQ(error_of([&] { click("@e4", "click"); }),
              "ref @e4 no longer names one element: 2 live elements have its name 'Delete' and none is at its "
              "recorded centre (140, 150); list the window again");
    EXPECT_EQ(actions(), Log{});
}

TEST_F(UiActions, TypeSetsTheValueOrTypesWithTheKeyboard) {
    Json r = type("Name", "äöü");
    EXPECT_EQ(r["method"], "ValuePattern");
    EXPECT_EQ(r["text_len"], 3);
    EXPECT_EQ(r["press_enter"], false);
    EXPECT_EQ(actions(), Log{"set_value:Name:äöü"});

    r = type("Name", "x", "auto", true);
    EXPECT_EQ(actions(), (Log{"set_value:Name:x", "set_focus:Name", "sleep:40", "enter"}));

    r = type("Name", "abc", "type");
    EXPECT_EQ(r["method"], "keyboard_type");
    EXPECT_EQ(r["typed"]["typed"], "abc");
    EXPECT_EQ(actions(), (Log{"focus_window:4660", "set_focus:Name", "sleep:40", "type_text:abc:2:clear"}));

    // "Type" is not "type": the value pattern is tried first.
    EXPECT_EQ(type("Name", "v", "Type")["method"], "ValuePattern");
    actions();

    // A read-only field refuses SetValue; focus fails too, so the field is clicked.
    child("Name").failing = {{"set_value", "denied"}, {"set_focus", "no"}};
    r = type("Name", "abc", "auto", true);
    EXPECT_EQ(r["method"], "keyboard_type");
    EXPECT_EQ(actions(), (Log{"set_value:Name:abc", "focus_window:4660", "set_focus:Name", "left_click:210,180",
                              "sleep:40", "type_text:abc:2:clear:enter"}));

    // Neither focus nor a rectangle to click: typing would clear whatever control
    // has the focus, so nothing is typed.
    FakeNode ghost = node(kEdit, "Ghost");
    ghost.failing = {{"set_focus", "no"}};
    desktop.world.root.children.push_back(ghost);
    EXPECT_EQ(error_of([&] { type("Ghost", "abc", "type"); }),
              "Cannot type into the element: it did not take the focus and has no bounding box to click");
    EXPECT_EQ(actions(), (Log{"focus_window:4660", "set_focus:Ghost"}));

    // A disabled field: neither its value pattern nor the keyboard.
    child("Name").enabled = false;
    for (const char* method : {"auto", "type"}) {
        EXPECT_EQ(error_of([&] { type("Name", "abc", method); }),
                  "Target UI element Edit 'Name' is disabled: nothing was typed");
    }
    EXPECT_EQ(actions(), Log{});
}

// Text goes only into a control that takes it: the name "Search" first matches
// a button, whose focus and keys (the space) would press it.
TEST_F(UiActions, TypeRefusesControlsThatTakeNoText) {
    FakeNode search = node(kButton, "Search", 110, 290, 60, 20);
    search.patterns = {Pattern::Invoke};
    FakeNode box = node(kEdit, "Search box", 200, 290, 100, 20);
    box.patterns = {Pattern::Value};
    desktop.world.root.children.insert(desktop.world.root.children.begin(), {search, box});
    struct Case {
        std::string target, what;
    };
    const std::vector<Case> cases = {
        {"Search", "Button 'Search'"},
        {"Wrap", "CheckBox 'Wrap'"},
        {"December", "ComboBox 'December'"},  // a drop-down list without an edit
    };
    for (const auto& c : cases) {
        for (const char* method : {"auto", "type"}) {
            EXPECT_EQ(error_of([&] { type(c.target, "red shoes", method); }),
                      "Cannot type into " + c.what +
                          ": it takes no text (no Value pattern and not an edit field); nothing was typed")
                << c.target << " " << method;
            EXPECT_EQ(actions(), Log{}) << c.target << " " << method;
        }
    }
    EXPECT_EQ(type("Search box", "red shoes")["method"], "ValuePattern");
}

TEST_F(UiActions, KeysGoOnlyToTheElementThatHoldsTheFocus) {
    const Log waits(50, "sleep:40");
    auto plus = [](Log head, const Log& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // SetFocus answers success yet the focus stays put, and the click at the
    // centre lands on a window in front: nothing is typed, since the typing
    // would clear and fill whatever control has the focus.
    child("Name").failing = {{"take_focus", ""}};
    desktop.world.focused = "OK";
    desktop.world.clicks_focus = false;
    EXPECT_EQ(error_of([&] { type("Name", "abc", "type"); }),
              "Cannot type into the element: the keyboard focus is elsewhere after SetFocus and a click at its centre");
    EXPECT_EQ(actions(), plus({"focus_window:4660", "set_focus:Name", "sleep:40", "left_click:210,180"}, waits));

    // The value is set, but Enter would go to the other control: not pressed.
    try {
        type("Name", "abc", "auto", true);
        ADD_FAILURE() << "typed";
    } catch (const ui::EnterNotPressed& e) {
        EXPECT_EQ(e.full_message(),
                  "The text was set through the value pattern, but Enter was not pressed: the keyboard focus is "
                  "elsewhere after SetFocus and a click at its centre");
    }
    EXPECT_EQ(actions(), plus({"set_value:Name:abc", "set_focus:Name", "sleep:40", "left_click:210,180"}, waits));

    // The click takes the focus where SetFocus did not.
    desktop.world.clicks_focus = true;
    EXPECT_EQ(type("Name", "abc", "type")["method"], "keyboard_type");
    EXPECT_EQ(actions(), (Log{"focus_window:4660", "set_focus:Name", "sleep:40", "left_click:210,180", "sleep:40",
                              "type_text:abc:2:clear"}));

    // A combo box passes its focus on to its edit: the focus inside it counts.
    FakeNode city = node(kComboBox, "City", 110, 290, 100, 20);
    city.failing = {{"take_focus", ""}};
    city.children = {node(kEdit, "City text", 110, 290, 80, 20)};
    desktop.world.root.children.push_back(city);
    EXPECT_EQ(type("City", "Oslo")["method"], "keyboard_type");
    EXPECT_EQ(desktop.world.focused, "City text");
    EXPECT_EQ(actions(), (Log{"focus_window:4660", "set_focus:City", "sleep:40", "left_click:160,300", "sleep:40",
                              "type_text:Oslo:2:clear"}));
}

// A mouse click at an element's centre goes to the window on top there: with
// another program's window over it, nothing is clicked. Patterns need no pointer.
TEST_F(UiActions, NoMouseClickIntoAnotherProgramsWindowOverTheElement) {
    desktop.covering = "'Notes' (notes.exe)";
    auto over = [](const std::string& centre) {
        return "its centre (" + centre + ") is covered by the window 'Notes' (notes.exe) of another program";
    };
    EXPECT_EQ(error_of([&] { click("Plain"); }),
              "Cannot click the element: " + over("220, 150") + "; nothing was clicked");
    EXPECT_EQ(error_of([&] { click("OK", "click"); }),
              "Cannot click the element: " + over("150, 120") + "; nothing was clicked");
    EXPECT_EQ(error_of([&] { toggle("Plain", "toggle"); }),
              "Cannot click the element: " + over("220, 150") + "; nothing was clicked");
    child("Name").failing = {{"set_focus", "no"}};
    EXPECT_EQ(error_of([&] { type("Name", "abc", "type"); }),
              "Cannot type into the element: it did not take the focus and " + over("210, 180"));
    EXPECT_EQ(actions(), (Log{"focus_window:4660", "focus_window:4660", "set_focus:Name"}));

    EXPECT_EQ(click("OK")["method"], "Invoke");
    EXPECT_EQ(actions(), Log{"invoke:OK"});
}

// The wheel goes where the pointer is: over another program's window, or for a
// minimized window, no wheel is turned. The scroll pattern needs no pointer.
TEST_F(UiActions, NoWheelIntoAnotherProgramsWindowOrAMinimizedOne) {
    const std::string covered = "is covered by the window 'Notes' (notes.exe) of another program";
    const std::string minimized = "Cannot scroll: the window 'Fixture' is minimized; nothing was scrolled";
    struct Case {
        std::optional<std::string> covering, state;
        ui::OptText target;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"'Notes' (notes.exe)", "normal", "Plain",
         "Cannot scroll: its centre (220, 150) " + covered + "; nothing was scrolled"},
        {"'Notes' (notes.exe)", "normal", std::nullopt,
         "Cannot scroll: its centre (300, 250) " + covered + "; nothing was scrolled"},
        {std::nullopt, "minimized", "Plain", minimized},
        {std::nullopt, "minimized", std::nullopt, minimized},
    };
    for (const auto& c : cases) {
        desktop.covering = c.covering;
        desktop.window.state = *c.state;
        EXPECT_EQ(error_of([&] { scroll("down", 3, c.target); }), c.error) << c.target.value_or("(window)");
        EXPECT_EQ(actions(), Log{}) << c.target.value_or("(window)");
        EXPECT_EQ(scroll("down", 1, "Items")["method"], "ScrollPattern");
        EXPECT_EQ(actions(), Log{"scroll:Items:2,3"});
    }
}

TEST_F(UiActions, ScrollPagesWithThePatternOrTurnsTheWheel) {
    Json r = scroll("down", 3, "Items");
    EXPECT_EQ(r["method"], "ScrollPattern");
    EXPECT_EQ(r["direction"], "down");
    EXPECT_EQ(actions(), (Log{"scroll:Items:2,3", "scroll:Items:2,3", "scroll:Items:2,3"}));
    EXPECT_EQ(scroll(" UP ", -3, "Items")["clicks"], -3);
    EXPECT_EQ(actions(), (Log{"scroll:Items:2,0", "scroll:Items:2,0", "scroll:Items:2,0"}));
    scroll("right", 0, "Items");
    EXPECT_EQ(actions(), (Log{"scroll:Items:3,2"}));

    // No target: the wheel at the window's centre.
    r = scroll("down", 3, std::nullopt);
    EXPECT_EQ(r, (Json{{"clicks", -3}, {"horizontal", false}, {"x", 300}, {"y", 250}}));
    EXPECT_EQ(actions(), Log{"wheel:-3:v:300,250"});
    // No scroll pattern: the wheel at the element's centre, or the window's without a rectangle.
    scroll("left", 2, "Plain");
    EXPECT_EQ(actions(), Log{"wheel:-2:h:220,150"});
    scroll("up", -4, "Hidden");
    EXPECT_EQ(actions(), Log{"wheel:4:v:300,250"});

    // The core action takes any letter case from its callers.
    ui::scroll_element(desktop, desktop.window, "Up", 3, std::nullopt, std::nullopt);
    ui::scroll_element(desktop, desktop.window, "Left", 3, std::nullopt, std::nullopt);
    EXPECT_EQ(actions(), (Log{"wheel:3:v:300,250", "wheel:-3:h:300,250"}));
    EXPECT_EQ(error_of([&] { ui::scroll_element(desktop, desktop.window, "sideways", 1, std::nullopt, "Items"); }),
              "Unsupported scroll direction: sideways");

    desktop.window_error = "No window matched filter";
    EXPECT_EQ(error_of([&] { scroll("sideways", 1, "Items"); }), "direction must be up, down, left, or right");
    desktop.window_error.reset();

    child("Items").failing["scroll"] = "Catastrophic failure (0x8000FFFF)";
    EXPECT_EQ(error_of([&] { scroll("down", 3, "Items"); }), "Catastrophic failure (0x8000FFFF)");
    EXPECT_EQ(actions(), Log{"scroll:Items:2,3"});
}

TEST_F(UiActions, SelectUsesTheItemPatternOrClicksTheItem) {
    Json r = select("General", std::nullopt);
    EXPECT_EQ(r["method"], "SelectionItem");
    EXPECT_EQ(r["element"]["name"], "General");
    EXPECT_EQ(actions(), Log{"select:General"});
    EXPECT_EQ(error_of([&] { select("OK", std::nullopt); }), "Control does not support SelectionItemPattern");
    child("General").failing["select"] = "Element not enabled (0x80131505)";
    EXPECT_EQ(error_of([&] { select("General", std::nullopt); }),
              "SelectionItem::Select failed: Element not enabled (0x80131505)");
    actions();

    // Items named exactly like the container are skipped.
    r = select("December", "dec");
    EXPECT_EQ(r["method"], "SelectionItem");
    EXPECT_EQ(r["element"]["name"], "December 2024");
    EXPECT_EQ(actions(), (Log{"expand:December", "sleep:80", "select:December 2024"}));

    // A text that also names something outside the container: the container's
    // item is chosen although the other one comes first in the window.
    FakeNode ok_item = node(kListItem, "OK to continue", 110, 210, 200, 20);  // centre 210,220
    child("Items").children = {ok_item};
    r = select("Items", "ok");  // no expand pattern: no pause
    EXPECT_EQ(r["method"], "click_select");
    EXPECT_EQ(r["element"]["name"], "OK to continue");
    EXPECT_EQ(actions(), Log{"left_click:210,220"});

    // Only outside: nothing is pressed, and the error says what matched there.
    child("Items").children.clear();
    EXPECT_EQ(error_of([&] { select("Items", "ok"); }),
              "Item 'ok' not found inside control (Button 'OK' outside it matches and was left alone)");
    EXPECT_EQ(actions(), Log{});
    EXPECT_EQ(error_of([&] { select("Items", "nowhere"); }), "Item 'nowhere' not found inside control");

    // Found inside but without a working Select and without a rectangle.
    child("Items").children = {node(kListItem, "hidden row")};
    EXPECT_EQ(error_of([&] { select("Items", "hidden"); }), "Item 'hidden' not found inside control");
    EXPECT_EQ(actions(), Log{});
}

TEST_F(UiActions, SelectSucceedsOnlyWhenTheItemShowsSelected) {
    Log waited(40, "sleep:50");
    const auto then = [](Log log, const Log& more) {
        log.insert(log.end(), more.begin(), more.end());
        return log;
    };
    // Select answered success and the element says it is selected.
    child("General").selected = false;
    EXPECT_EQ(select("General", std::nullopt)["method"], "SelectionItem");
    EXPECT_EQ(actions(), Log{"select:General"});
    // Select answered success and nothing changed.
    child("General").selected = false;
    child("General").failing["select_sticks"] = "";
    EXPECT_EQ(error_of([&] { select("General", std::nullopt); }),
              "The element is not selected after SelectionItem::Select");
    EXPECT_EQ(actions(), then({"select:General"}, waited));

    // An item whose Select took no effect is clicked, and the click must select it.
    FakeNode& item = child("December").children[1];
    item.selected = false;
    item.failing["select_sticks"] = "";
    const Log tried = then(then({"expand:December", "sleep:80", "select:December 2024"}, waited),
                           {"left_click:370,190"});
    EXPECT_EQ(error_of([&] { select("December", "2024"); }),
              "Item 'December 2024' is not selected after a click at its centre");
    EXPECT_EQ(actions(), then(tried, waited));
    item.clicks_select = true;
    EXPECT_EQ(select("December", "2024")["method"], "click_select");
    EXPECT_EQ(actions(), tried);
}

TEST_F(UiActions, ToggleByClickReadsTheOlderAccessibilityState) {
    constexpr uint32_t kCheckButton = 0x2C, kPushButton = 0x2B, kChecked = 0x10;
    FakeNode custom = node(kCheckBox, "Custom", 200, 300, 40, 20);  // no Toggle pattern, centre 220,310
    custom.patterns = {Pattern::LegacyIAccessible};
    custom.legacy_role = kCheckButton;
    custom.legacy_state = kChecked;
    custom.clicks_check = true;
    desktop.world.root.children.push_back(custom);

    const struct {
        const char* wanted;
        uint32_t before;
        const char* state;
        size_t clicks;
    } cases[] = {{"on", kChecked, "on", 0}, {"off", 0, "off", 0}, {"off", kChecked, "off", 1},
                 {"on", 0, "on", 1},        {"toggle", 0, "on", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + " from " + std::to_string(c.before));
        child("Custom").legacy_state = c.before;
        Json r = toggle("Custom", c.wanted);
        EXPECT_EQ(r["method"], "click_toggle");
        EXPECT_EQ(r["state"], c.state);
        EXPECT_EQ(actions(), Log(c.clicks, "left_click:220,310"));
    }

    // A click that did not take is no success.
    child("Custom").legacy_state = 0;
    child("Custom").clicks_check = false;
    EXPECT_EQ(error_of([&] { toggle("Custom", "on"); }), "The element is off after a click, not on");
    Log tried{"left_click:220,310"};
    tried.insert(tried.end(), 40, "sleep:50");
    EXPECT_EQ(actions(), tried);

    // A role whose state says nothing by a missing bit: clicked, and the state
    // asked for is reported.
    child("Custom").legacy_role = kPushButton;
    EXPECT_EQ(toggle("Custom", "on")["state"], "on");
    EXPECT_EQ(actions(), Log{"left_click:220,310"});
}

TEST_F(UiActions, ToggleSetsTheRequestedState) {
    // Already on: nothing is done.
    Json r = toggle("Wrap", "on");
    EXPECT_EQ(r["method"], "TogglePattern");
    EXPECT_EQ(r["state"], "on");
    EXPECT_EQ(actions(), Log{});

    r = toggle("Wrap", "  OFF ");
    EXPECT_EQ(r["state"], "off");
    EXPECT_EQ(r["element"]["toggle_state"], "on");  // read before the toggle
    EXPECT_EQ(actions(), Log{"toggle:Wrap"});
    EXPECT_EQ(toggle("Wrap", "toggle")["state"], "on");
    actions();

    // A three-state box: off, on, indeterminate, off. A second Toggle reaches
    // the state asked for when the first went past it.
    child("Wrap").three_state = true;
    const struct {
        int from;
        const char* wanted;
        size_t toggles;
        const char* state;
    } steps[] = {{1, "off", 2, "off"}, {2, "on", 2, "on"}, {0, "on", 1, "on"}, {2, "off", 1, "off"},
                 {1, "toggle", 1, "indeterminate"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.wanted);
        child("Wrap").toggle = step.from;
        EXPECT_EQ(toggle("Wrap", step.wanted)["state"], step.state);
        EXPECT_EQ(actions(), Log(step.toggles, "toggle:Wrap"));
    }
    // A Toggle that changes nothing is not repeated (it might yet take effect),
    // and the state it left is no success.
    child("Wrap").toggle = 1;
    child("Wrap").failing["toggle_sticks"] = "";
    EXPECT_EQ(error_of([&] { toggle("Wrap", "off"); }), "The element is on after Toggle, not off");
    Log tried{"toggle:Wrap"};
    tried.insert(tried.end(), 40, "sleep:50");
    EXPECT_EQ(actions(), tried);
    child("Wrap").failing.clear();

    r = toggle("Plain", "toggle");
    EXPECT_EQ(r["method"], "click_toggle");
    EXPECT_EQ(r["state"], "toggle");
    EXPECT_EQ(actions(), Log{"left_click:220,150"});

    EXPECT_EQ(error_of([&] { toggle("Hidden", "on"); }),
              "Element does not support TogglePattern and has no bounding rect");
    child("Wrap").failing["toggle"] = "Access is denied. (0x80070005)";
    EXPECT_EQ(error_of([&] { toggle("Wrap", "toggle"); }),
              "TogglePattern::Toggle failed: Access is denied. (0x80070005)");

    // A bad state is refused before any window is looked up.
    desktop.asked_target = "untouched";
    desktop.window_error = "No window matched filter";
    EXPECT_EQ(error_of([&] { toggle("Wrap", "enable"); }), "state must be 'on', 'off', or 'toggle'");
    EXPECT_EQ(desktop.asked_target, "untouched");
}

}  // namespace
}  // namespace tovak::test
