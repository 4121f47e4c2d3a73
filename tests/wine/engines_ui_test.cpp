// tovak.exe's UI Automation client against the CUIAutomation stand-in: the real
// COM calls (slots, BSTRs, reference counts, patterns, the tree walker) over the
// real windows of fixture_app and of Wine's notepad.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "engines_support.h"
#include "json_output.h"
#include "loopback_server.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

// Desktop*: these tests show windows and click them.
class DesktopUiEngine : public EngineTest {};

TEST_F(DesktopUiEngine, TreeReadsEveryPropertyOfTheFixtureWindow) {
    FixtureWindow w = open_fixture("Tovak UI Tree", 100, 100);
    ASSERT_FALSE(HasFailure());
    json tree = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg()});
    const json& elements = tree["elements"];
    ASSERT_TRUE(elements.is_array()) << tree.dump(2);
    EXPECT_EQ(tree["element_count"], elements.size());
    EXPECT_EQ(tree["window"]["hwnd"], w.hwnd);
    for (size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i]["ref"], "@e" + std::to_string(i + 1));

    const json& top = elements[0];
    EXPECT_EQ(top["control_type"], "Window");
    EXPECT_EQ(top["control_type_id"], 50032);
    EXPECT_EQ(top["name"], w.title);
    EXPECT_EQ(top["class_name"], "TovakFixtureApp");
    EXPECT_EQ(top["depth"], 0);
    EXPECT_EQ(top["native_hwnd"], w.hwnd);
    EXPECT_EQ(top["window_hwnd"], w.hwnd);
    EXPECT_EQ(top["patterns"], json::array({"LegacyIAccessible"}));
    EXPECT_EQ(top["toggle_state"], nullptr);

    // The edit box: focused at start, its rectangle where the app put it.
    json edit = element_where(elements, "automation_id", "101");
    ASSERT_TRUE(edit.is_object()) << tree.dump(2);
    EXPECT_EQ(edit["control_type"], "Edit");
    EXPECT_EQ(edit["class_name"], "Edit");
    EXPECT_EQ(edit["depth"], 1);
    EXPECT_EQ(edit["focused"], true);
    EXPECT_EQ(edit["enabled"], true);
    EXPECT_EQ(edit["offscreen"], false);
    EXPECT_EQ(edit["patterns"], json::array({"Value", "LegacyIAccessible"}));
    EXPECT_EQ(edit["rect"], (json{{"x", w.client_x + 10}, {"y", w.client_y + 10}, {"width", 200}, {"height", 24},
                                  {"center_x", w.client_x + 110}, {"center_y", w.client_y + 22}}));
    EXPECT_NE(edit["native_hwnd"], 0);

    json press = element_where(elements, "name", "Press");
    ASSERT_TRUE(press.is_object()) << tree.dump(2);
    EXPECT_EQ(press["control_type"], "Button");
    EXPECT_EQ(press["automation_id"], "102");
    EXPECT_EQ(press["focused"], false);
    EXPECT_EQ(press["patterns"], json::array({"Invoke", "LegacyIAccessible"}));

    json check = element_where(elements, "name", "Remember me");
    ASSERT_TRUE(check.is_object()) << tree.dump(2);
    EXPECT_EQ(check["control_type"], "CheckBox");
    EXPECT_EQ(check["patterns"], json::array({"Toggle", "LegacyIAccessible"}));
    EXPECT_EQ(check["toggle_state"], "off");

    EXPECT_EQ(element_where(elements, "name", "Later")["enabled"], false);
    // A read-only edit's value through ValuePattern; a list named by its label.
    EXPECT_EQ(element_where(elements, "automation_id", "105")["value"], "idle");
    json list = element_where(elements, "control_type", "List");
    ASSERT_TRUE(list.is_object()) << tree.dump(2);
    EXPECT_EQ(list["name"], "Fruit:");
    EXPECT_EQ(list["patterns"], json::array({"Scroll", "LegacyIAccessible"}));

    // No ValuePattern: the value comes from LegacyIAccessible; a text has none.
    json progress = element_where(elements, "automation_id", "108");
    EXPECT_EQ(progress["control_type"], "ProgressBar");
    EXPECT_EQ(progress["value"], "40%");
    EXPECT_EQ(progress["patterns"], json::array({"LegacyIAccessible"}));
    EXPECT_EQ(element_where(elements, "control_type", "Text")["value"], "");

    // Walk order: the window, then its children in z-order, a list's items after it.
    std::vector<std::string> order;
    for (const json& e : elements) order.push_back(e["control_type"].get<std::string>() + ":" + e["name"].get<std::string>());
    ASSERT_GE(order.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 8),
              (std::vector<std::string>{"Window:" + w.title, "Edit:", "Button:Press", "CheckBox:Remember me",
                                        "Button:Later", "Text:Fruit:", "List:Fruit:", "ListItem:Apple"}));

    // List items are the list's children; the ones scrolled out of view are left out.
    json apple = element_where(elements, "name", "Apple");
    ASSERT_TRUE(apple.is_object()) << tree.dump(2);
    EXPECT_EQ(apple["control_type"], "ListItem");
    EXPECT_EQ(apple["depth"], 2);
    EXPECT_EQ(apple["native_hwnd"], 0);
    EXPECT_EQ(apple["patterns"], json::array({"SelectionItem", "LegacyIAccessible"}));
    EXPECT_GT(apple["rect"]["height"].get<int>(), 0);
    EXPECT_EQ(element_where(elements, "name", "Grape"), nullptr) << tree.dump(2);

    json all = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg(), "--include-offscreen"});
    json grape = element_where(all["elements"], "name", "Grape");
    ASSERT_TRUE(grape.is_object()) << all.dump(2);
    EXPECT_EQ(grape["offscreen"], true);
    EXPECT_GT(all["element_count"].get<int>(), tree["element_count"].get<int>());

    // Depth and count limits, and the interactive filter.
    json shallow = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg(), "--depth", "1"});
    for (const json& e : shallow["elements"]) EXPECT_LE(e["depth"].get<int>(), 1);
    EXPECT_EQ(tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg(), "--max", "3"})["element_count"], 3);
    json interactive = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg(), "--interactive"});
    std::set<std::string> types;
    for (const json& e : interactive["elements"]) types.insert(e["control_type"].get<std::string>());
    EXPECT_EQ(types, (std::set<std::string>{"Button", "CheckBox", "ComboBox", "Edit", "ListItem"}))
        << interactive.dump(2);
}

TEST_F(DesktopUiEngine, FindBindsRefsThatActionsUse) {
    FixtureWindow w = open_fixture("Tovak UI Find", 100, 100);
    ASSERT_FALSE(HasFailure());
    json found = tovak_json({"ui", "find", "--name", "PRESS", "--hwnd", w.hwnd_arg()});
    ASSERT_EQ(found["match_count"], 1) << found.dump(2);
    EXPECT_EQ(found["matches"][0]["ref"], "@e1");
    EXPECT_EQ(found["matches"][0]["control_type"], "Button");

    // The ref finds the live element again; Invoke presses the button without the mouse.
    json clicked = tovak_json({"ui", "click", "@e1"});
    EXPECT_EQ(clicked["method"], "Invoke") << clicked.dump(2);
    EXPECT_EQ(clicked["element"]["name"], "Press");
    EXPECT_TRUE(w.log.wait_for("click")) << w.log.text();

    // Criteria: the second Edit in walk order is the read-only one.
    json edits = tovak_json({"ui", "find", "--type", "edit", "--hwnd", w.hwnd_arg()});
    ASSERT_EQ(edits["match_count"], 2) << edits.dump(2);
    EXPECT_EQ(edits["matches"][1]["automation_id"], "105");
    EXPECT_EQ(tovak_json({"ui", "find", "--enabled", "--name", "Later", "--hwnd", w.hwnd_arg()})["match_count"], 0);

    // A disabled button refuses Invoke and its default action, and the mouse at its
    // centre would reach the window under it: nothing is done.
    const ProcessResult later = run_tovak({"ui", "click", "--name", "Later", "--hwnd", w.hwnd_arg()});
    EXPECT_EQ(later.exit_code, 1) << describe(later);
    EXPECT_EQ(later.err, "Error: Target UI element Button 'Later' is disabled: nothing was clicked\n");

    // A page command's desktop route, when the browser's DevTools are not
    // there, stops at the same refusal: reading the screen would click the
    // button's text, and typing would send the keys to the focused edit box.
    const std::string closed = std::to_string(free_loopback_port());
    const std::string stopped = "and the desktop route stopped: Target UI element Button 'Later' is disabled: nothing was ";
    const std::string click_error = tovak_error({"web", "click", "Later", "--port", closed, "--window", w.title});
    EXPECT_NE(click_error.find(stopped + "clicked"), std::string::npos) << click_error;
    const std::string type_error =
        tovak_error({"web", "type", "Later", "xyz", "--method", "os", "--port", closed, "--window", w.title});
    EXPECT_NE(type_error.find(stopped + "typed"), std::string::npos) << type_error;
    EXPECT_FALSE(w.log.wait_for("lbuttondown 195 55", 1s)) << w.log.text();
    EXPECT_EQ(w.log.text().find("xyz"), std::string::npos) << w.log.text();
}

TEST_F(DesktopUiEngine, TypeSetsTheValueOrTypesKeys) {
    FixtureWindow w = open_fixture("Tovak UI Type", 100, 100);
    ASSERT_FALSE(HasFailure());
    // Three characters of two bytes each, and a BSTR that carries them all.
    json typed = tovak_json({"ui", "type", "--auto-id", "101", "--hwnd", w.hwnd_arg(), "d\xc3\xa9j\xc3\xa0 vu \xc3\xa9t\xc3\xa9"});
    EXPECT_EQ(typed["method"], "ValuePattern") << typed.dump(2);
    EXPECT_EQ(typed["text_len"], 11);
    EXPECT_TRUE(w.log.wait_for("text:d\xc3\xa9j\xc3\xa0 vu \xc3\xa9t\xc3\xa9")) << w.log.text();
    json read = tovak_json({"ui", "find", "--auto-id", "101", "--hwnd", w.hwnd_arg()});
    EXPECT_EQ(read["matches"][0]["value"], "d\xc3\xa9j\xc3\xa0 vu \xc3\xa9t\xc3\xa9");

    // A disabled button takes no text: the keys would have cleared and filled the
    // edit box that holds the focus, and a click to focus it would reach the
    // window under it. Nothing is done.
    const EnvOverrides no_set_focus = {{"TOVAK_STANDIN_FAIL", "SetFocus"}};
    EXPECT_EQ(tovak_error({"ui", "type", "--name", "Later", "--method", "type", "--hwnd", w.hwnd_arg(), "xyz"},
                          no_set_focus),
              "Target UI element Button 'Later' is disabled: nothing was typed");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(w.log.text().find("text:x"), std::string::npos) << w.log.text();
    EXPECT_EQ(w.log.text().find("lbuttondown 195 55"), std::string::npos) << w.log.text();
    // A click gives an edit box the focus where SetFocus did not: then the keys go there.
    json clicked = tovak_json({"ui", "type", "--auto-id", "101", "--method", "type", "--hwnd", w.hwnd_arg(), "ok"},
                              no_set_focus);
    EXPECT_EQ(clicked["method"], "keyboard_type") << clicked.dump(2);
    EXPECT_TRUE(w.log.wait_for("text:ok")) << w.log.text();

    // A read-only field refuses SetValue: the keyboard path types instead.
    json fallback = tovak_json({"ui", "type", "--auto-id", "105", "--hwnd", w.hwnd_arg(), "xyz"});
    EXPECT_EQ(fallback["method"], "keyboard_type") << fallback.dump(2);
    EXPECT_TRUE(fallback["typed"].is_object());
    EXPECT_NE(engine_log_text().find("uia setfocus"), std::string::npos) << engine_log_text();
}

// The pointer goes to the window on top: with another program's window over
// the button, a mouse click would press that window, so none is made.
TEST_F(DesktopUiEngine, NoMouseClickThroughAnotherProgramsWindow) {
    FixtureWindow w = open_fixture("Tovak UI Under", 100, 100);
    FixtureWindow cover = open_fixture("Tovak UI Cover", 250, 100);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> press = {"ui", "click", "--name", "Press", "--hwnd", w.hwnd_arg()};
    std::vector<std::string> by_mouse = press;
    by_mouse.insert(by_mouse.end(), {"--method", "click"});
    EXPECT_TRUE(std::regex_match(tovak_error(by_mouse),
                                 std::regex("Cannot click the element: its centre \\(\\d+, \\d+\\) is covered by the "
                                            "window 'Tovak UI Cover.*' \\(fixture_app\\.exe\\) of another program; "
                                            "nothing was clicked")))
        << tovak_error(by_mouse);
    // Invoke needs no pointer.
    EXPECT_EQ(tovak_json(press)["method"], "Invoke");
    EXPECT_TRUE(w.log.wait_for("click")) << w.log.text();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cover.log.text().find("lbuttondown"), std::string::npos) << cover.log.text();
}

TEST_F(DesktopUiEngine, ToggleReadsAndSetsTheCheckBox) {
    FixtureWindow w = open_fixture("Tovak UI Toggle", 100, 100);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> target = {"--name", "Remember", "--hwnd", w.hwnd_arg()};
    auto toggle = [&](const std::string& state) {
        std::vector<std::string> args = {"ui", "toggle", "--state", state};
        args.insert(args.end(), target.begin(), target.end());
        return tovak_json(args);
    };
    json on = toggle(" ON ");
    EXPECT_EQ(on["method"], "TogglePattern") << on.dump(2);
    EXPECT_EQ(on["state"], "on");
    EXPECT_EQ(on["element"]["toggle_state"], "off");  // as read before the toggle
    EXPECT_TRUE(w.log.wait_for("check 1")) << w.log.text();

    // Already on: nothing is clicked.
    json again = toggle("on");
    EXPECT_EQ(again["state"], "on");
    EXPECT_EQ(again["element"]["toggle_state"], "on");
    std::this_thread::sleep_for(200ms);
    auto lines = w.log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "check 1"), 1) << w.log.text();

    EXPECT_EQ(toggle("off")["state"], "off");
    EXPECT_TRUE(w.log.wait_for("check 0")) << w.log.text();

    // A click on a check box: no Invoke or SelectionItem, so Toggle.
    std::vector<std::string> click = {"ui", "click"};
    click.insert(click.end(), target.begin(), target.end());
    EXPECT_EQ(tovak_json(click)["method"], "Toggle");
    EXPECT_TRUE(w.log.wait_for("check 1")) << w.log.text();

    // Without the Toggle pattern the box is clicked, and only when its older
    // accessibility state is not the one asked for.
    const EnvOverrides no_pattern = {{"TOVAK_STANDIN_FAIL", "TogglePattern"}};
    std::vector<std::string> set = {"ui", "toggle", "--state", "on"};
    set.insert(set.end(), target.begin(), target.end());
    json kept = tovak_json(set, no_pattern);
    EXPECT_EQ(kept["method"], "click_toggle") << kept.dump(2);
    EXPECT_EQ(kept["state"], "on");
    set[3] = "off";
    json cleared = tovak_json(set, no_pattern);
    EXPECT_EQ(cleared["method"], "click_toggle") << cleared.dump(2);
    EXPECT_EQ(cleared["state"], "off");
    EXPECT_TRUE(w.log.wait_for("check 0")) << w.log.text();
    std::this_thread::sleep_for(200ms);
    lines = w.log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "check 1"), 2) << w.log.text();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "check 0"), 2) << w.log.text();
}

TEST_F(DesktopUiEngine, SelectPicksListItemsAndScrollPages) {
    FixtureWindow w = open_fixture("Tovak UI Select", 100, 100);
    ASSERT_FALSE(HasFailure());
    json cherry = tovak_json({"ui", "select", "--name", "Cherry", "--hwnd", w.hwnd_arg()});
    EXPECT_EQ(cherry["method"], "SelectionItem") << cherry.dump(2);
    EXPECT_EQ(cherry["element"]["control_type"], "ListItem");
    EXPECT_TRUE(w.log.wait_for("select Cherry")) << w.log.text();

    // An item looked up by part of its name, inside the list.
    json damson = tovak_json({"ui", "select", "--auto-id", "104", "--item", "DAM", "--hwnd", w.hwnd_arg()});
    EXPECT_EQ(damson["method"], "SelectionItem") << damson.dump(2);
    EXPECT_EQ(damson["element"]["name"], "Damson");
    EXPECT_TRUE(w.log.wait_for("select Damson")) << w.log.text();

    // A combo box is expanded first; its entries are found inside it by part of
    // their name.
    json december = tovak_json({"ui", "select", "--auto-id", "109", "--item", "dec", "--hwnd", w.hwnd_arg()});
    EXPECT_EQ(december["method"], "SelectionItem") << december.dump(2);
    EXPECT_EQ(december["element"]["name"], "December");
    EXPECT_TRUE(w.log.wait_for("pick December")) << w.log.text();
    EXPECT_NE(engine_log_text().find("uia expand"), std::string::npos) << engine_log_text();

    EXPECT_EQ(tovak_error({"ui", "select", "--name", "Press", "--hwnd", w.hwnd_arg()}),
              "Control does not support SelectionItemPattern");
    // A text that names no item of the list but a button elsewhere in the window:
    // the button is left alone.
    EXPECT_EQ(tovak_error({"ui", "select", "--auto-id", "104", "--item", "press", "--hwnd", w.hwnd_arg()}),
              "Item 'press' not found inside control (Button 'Press' outside it matches and was left alone)");
    auto logged = w.log.lines();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "click"), 0) << w.log.text();

    // Paging the list down brings its last item into view. (By ref: the label
    // "Fruit:" comes before the list that it names.)
    json list = tovak_json({"ui", "find", "--type", "list", "--hwnd", w.hwnd_arg()});
    ASSERT_EQ(list["match_count"], 1) << list.dump(2);
    json scrolled = tovak_json({"ui", "scroll", "down", "@e1"});
    EXPECT_EQ(scrolled["method"], "ScrollPattern") << scrolled.dump(2);
    json tree = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg()});
    EXPECT_TRUE(element_where(tree["elements"], "name", "Grape").is_object()) << tree.dump(2);
    EXPECT_EQ(element_where(tree["elements"], "name", "Apple"), nullptr) << tree.dump(2);
}

TEST_F(DesktopUiEngine, InspectReadsTheElementUnderAPoint) {
    FixtureWindow w = open_fixture("Tovak UI Inspect", 100, 100);
    ASSERT_FALSE(HasFailure());
    struct Case {
        int x, y;
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {70, 54, "CheckBox", "Remember me"},
        {260, 22, "Button", "Press"},
        {195, 55, "Button", "Later"},  // disabled, still found
        {50, 100, "ListItem", "Apple"},
        {400, 250, "Window", nullptr},  // the client area itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        json e = tovak_json({"ui", "inspect", w.sx(c.x), w.sy(c.y)});
        EXPECT_EQ(e["control_type"], c.type) << e.dump(2);
        EXPECT_EQ(e["name"], c.name ? std::string(c.name) : w.title);
        EXPECT_EQ(e["depth"], 0);
        EXPECT_EQ(e["window_hwnd"], 0);
        EXPECT_FALSE(e.contains("ref"));
        EXPECT_EQ(e["probe_point"], (json{{"x", w.client_x + c.x}, {"y", w.client_y + c.y}}));
    }
}

TEST_F(DesktopUiEngine, ScreenshotAnnotationBoxesTheInteractiveElements) {
    FixtureWindow w = open_fixture("Tovak UI Annotate", 100, 100);
    ASSERT_FALSE(HasFailure());
    json plain = tovak_json({"screen", "capture", "--hwnd", w.hwnd_arg(), "-o", to_wine_path(dir() / "plain.png")});
    json boxed = tovak_json(
        {"screen", "capture", "--hwnd", w.hwnd_arg(), "--annotate", "-o", to_wine_path(dir() / "boxed.png")});
    EXPECT_EQ(boxed["annotated"], true);
    json interactive = tovak_json({"ui", "tree", "--hwnd", w.hwnd_arg(), "--interactive"});
    EXPECT_EQ(boxed["annotated_count"], interactive["element_count"]) << boxed.dump(2);
    EXPECT_GE(boxed["annotated_count"].get<int>(), 6);

    // Each element's box is drawn on its edges: the right edge of every box
    // changed, the middle of the Press button did not.
    Picture a = read_image(dir() / "plain.png"), b = read_image(dir() / "boxed.png");
    ASSERT_EQ(a.width, b.width);
    ASSERT_GT(a.width, 0);
    const int left = boxed["bounds"]["left"], top = boxed["bounds"]["top"];
    auto pixel = [&](const Picture& p, int x, int y) {
        const uint8_t* q = &p.rgba[(size_t(y - top) * p.width + (x - left)) * 4];
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    for (const json& e : interactive["elements"]) {
        SCOPED_TRACE(e["name"].get<std::string>());
        const json& r = e["rect"];
        const int right = r["x"].get<int>() + r["width"].get<int>() - 1, mid = r["center_y"];
        EXPECT_NE(pixel(a, right, mid), pixel(b, right, mid));
    }
    json press = element_where(interactive["elements"], "name", "Press");
    const int px = press["rect"]["center_x"], py = press["rect"]["center_y"].get<int>() + 6;
    EXPECT_EQ(pixel(a, px, py), pixel(b, px, py));
}

TEST_F(DesktopUiEngine, FailuresOfThePlatformAreReportedAndReleaseEverything) {
    FixtureWindow w = open_fixture("Tovak UI Fail", 100, 100);
    ASSERT_FALSE(HasFailure());
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(w.hwnd));
    // E_FAIL in the platform's words, with its code.
    const std::string cause = ": (.+ \\()?0x80004005\\)?";
    struct Case {
        const char* step;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"ElementFromHandle", {"ui", "tree", "--hwnd", w.hwnd_arg()}, "ElementFromHandle\\(0x" + std::string(hex) + "\\) failed"},
        {"ControlViewWalker", {"ui", "tree", "--hwnd", w.hwnd_arg()}, "ControlViewWalker failed"},
        {"ElementFromPoint", {"ui", "inspect", w.sx(10), w.sy(10)}, "ElementFromPoint\\(" + w.sx(10) + ", " + w.sy(10) + "\\) failed"},
        {"Toggle", {"ui", "toggle", "--name", "Remember", "--hwnd", w.hwnd_arg()}, "TogglePattern::Toggle failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        std::string error = tovak_error(c.args, {{"TOVAK_STANDIN_FAIL", c.step}});
        EXPECT_TRUE(std::regex_match(error, std::regex(c.message + cause))) << error;
    }
    // An element found but whose Select fails: the mouse clicks the item instead.
    json clicked = tovak_json({"ui", "select", "--auto-id", "104", "--item", "banana", "--hwnd", w.hwnd_arg()},
                              {{"TOVAK_STANDIN_FAIL", "Select"}});
    EXPECT_EQ(clicked["method"], "click_select") << clicked.dump(2);
    EXPECT_TRUE(w.log.wait_for("select Banana")) << w.log.text();
}

TEST_F(DesktopUiEngine, MissingAutomationClassIsAReportedError) {
    // The stand-in's DLL refused to load: CoCreateInstance fails as on a machine
    // without the class.
    const EnvOverrides no_dll = {{"WINEDLLOVERRIDES", dll_overrides_plus("uia_standin=d")}};
    ProcessResult r = tovak({"ui", "inspect", "10", "10"}, no_dll);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Error: Failed to instantiate CUIAutomation: (.+ \\(0x[0-9A-F]{8}\\)|0x[0-9A-F]{8})\n")))
        << describe(r);
    EXPECT_EQ(tovak_error({"ui", "inspect", "10", "10"}, no_dll).rfind("Failed to instantiate CUIAutomation: ", 0), 0u);
}

TEST_F(DesktopUiEngine, NotepadTreeFindAndType) {
    auto notepad = start_wine("notepad.exe");
    json found;
    for (int i = 0; i < 100 && !found.is_object(); ++i) {
        json listed = tovak_json({"window", "list", "--class-name", "notepad"});
        if (listed["count"] == 1) found = listed["windows"][0];
        else std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(found.is_object()) << "notepad did not show a window";
    const std::string hwnd = std::to_string(found["hwnd"].get<uint64_t>());

    json tree = tovak_json({"ui", "tree", "--hwnd", hwnd});
    EXPECT_EQ(tree["elements"][0]["control_type"], "Window");
    EXPECT_EQ(tree["elements"][0]["class_name"], "Notepad");
    json edit = element_where(tree["elements"], "control_type", "Edit");
    ASSERT_TRUE(edit.is_object()) << tree.dump(2);
    EXPECT_EQ(edit["patterns"], json::array({"Value", "LegacyIAccessible"}));

    json typed = tovak_json({"ui", "type", "--type", "edit", "--hwnd", hwnd, "Hello from the test"});
    EXPECT_EQ(typed["method"], "ValuePattern") << typed.dump(2);
    json again = tovak_json({"ui", "find", "--type", "edit", "--hwnd", hwnd});
    EXPECT_EQ(again["matches"][0]["value"], "Hello from the test") << again.dump(2);

    // Text set as a whole leaves the document unmodified: it closes without asking.
    run_wine(fixture_exe("fixture_console.exe"), {"--close-window", found["title"].get<std::string>()});
    EXPECT_FALSE(notepad->wait(30s).timed_out);
}
