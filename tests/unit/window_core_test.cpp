// Window records, the enumeration's skip rules and filters, target texts and
// the order in which a command's target window is resolved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/window_core.h"
#include "error_text.h"
#include "support/error.h"

using namespace tovak;
using tovak::test::error_of;
using namespace tovak::win32;

namespace {

WindowInfo window(uint64_t hwnd, std::string title, std::string process = "app.exe", uint32_t pid = 100,
                  std::string class_name = "AppWindow") {
    WindowInfo w;
    w.hwnd = hwnd;
    w.hwnd_hex = hwnd_hex(hwnd);
    w.title = std::move(title);
    w.process_name = std::move(process);
    w.pid = pid;
    w.class_name = std::move(class_name);
    w.visible = true;
    w.state = "normal";
    w.rect = rect_from_edges(0, 0, 100, 100);
    return w;
}

// A desktop of windows in Z order; `visible` ones are listed without include_all.
class FakeDesktop : public WindowSource {
public:
    std::vector<WindowInfo> windows;
    std::optional<uint64_t> foreground;
    std::vector<std::string> calls;

    std::optional<WindowInfo> window_info(uint64_t hwnd) override {
        calls.push_back("info " + std::to_string(hwnd));
        for (const auto& w : windows)
            if (w.hwnd == hwnd) return w;
        return std::nullopt;
    }
    std::vector<WindowInfo> list_windows(bool include_all, const WindowFilter& f) override {
        calls.push_back(std::string("list ") + (include_all ? "all" : "visible"));
        std::vector<WindowInfo> listed;
        for (const auto& w : windows)
            if (include_all || w.visible) listed.push_back(w);
        return filter_windows(listed, f);
    }
    std::optional<WindowInfo> foreground_window() override {
        calls.push_back("foreground");
        if (!foreground) return std::nullopt;
        return window_info(*foreground);
    }
};

FakeDesktop sample_desktop() {
    FakeDesktop d;
    d.windows = {window(0x1A, "Untitled - Notepad", "notepad.exe", 7, "Notepad"),
                 window(123456, "Invoice 123", "excel.exe", 8, "XLMAIN"),
                 window(0x2B, "Setup Wizard", "setup.exe", 9, "#32770"),
                 window(0x3C, "Second setup", "setup.exe", 9, "#32770")};
    WindowInfo hidden = window(0x4D, "Hidden helper", "helper.exe", 10, "Helper");
    hidden.visible = false;
    hidden.state = "hidden";
    d.windows.push_back(hidden);
    d.foreground = 0x3C;
    return d;
}

uint64_t resolve(FakeDesktop& d, std::optional<std::string> target, std::optional<uint64_t> hwnd = std::nullopt,
                 std::optional<std::string> title = std::nullopt, std::optional<std::string> process = std::nullopt,
                 std::optional<uint32_t> pid = std::nullopt, std::optional<uint64_t> fallback = std::nullopt) {
    return resolve_target_window(d, target, hwnd, title, process, pid, fallback).hwnd;
}

}  // namespace

TEST(WindowRecords, HandleTexts) {
    struct Case {
        uint64_t hwnd;
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {0, "0x0", "0x00000000"},
        {0x1a2b, "0x1A2B", "0x00001A2B"},
        {0xFFFFFFFF, "0xFFFFFFFF", "0xFFFFFFFF"},
        {0x123456789ABull, "0x123456789AB", "0x123456789AB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hwnd_text(c.hwnd), c.text);
        EXPECT_EQ(hwnd_hex(c.hwnd), c.hex);
    }
}

TEST(WindowRecords, StatePrecedence) {
    struct Case {
        bool visible, iconic, zoomed;
        const char* state;
    };
    const Case cases[] = {
        {false, true, false, "hidden"},  // a hidden minimised window is hidden
        {false, false, true, "hidden"},    {false, false, false, "hidden"}, {true, true, true, "minimized"},
        {true, true, false, "minimized"}, {true, false, true, "maximized"}, {true, false, false, "normal"},
    };
    for (const Case& c : cases) EXPECT_EQ(window_state_name(c.visible, c.iconic, c.zoomed), c.state);
}

TEST(WindowRecords, RectFromEdges) {
    Rect r = rect_from_edges(-1925, 10, -1000, 611);
    EXPECT_EQ(r.x, -1925);
    EXPECT_EQ(r.width, 925);
    EXPECT_EQ(r.height, 601);
    EXPECT_EQ(r.center_x, -1925 + 462);
    EXPECT_EQ(r.center_y, 10 + 300);
    Rect empty = rect_from_edges(50, 50, 40, 50);  // inverted and flat: no size
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(empty.center_x, 50);
}

TEST(WindowRecords, SkipRules) {
    EXPECT_FALSE(skip_before_record(true, false, false));
    EXPECT_TRUE(skip_before_record(false, false, false));
    EXPECT_TRUE(skip_before_record(true, true, false));
    EXPECT_TRUE(skip_before_record(true, false, true));

    struct Case {
        int32_t width, height;
        const char* title;
        bool skipped;
    };
    const Case cases[] = {
        {1, 1, "", true},      // untitled 1 x 1
        {1, 1, "Tiny", false},  // titled 1 x 1 stays
        {0, 500, "Titled", true}, {500, 0, "Titled", true}, {1, 5, "", false}, {5, 1, "", false},
        {2, 1, "", false},     {100, 100, "", false},
    };
    for (const Case& c : cases) {
        WindowInfo w = window(1, c.title);
        w.rect = rect_from_edges(0, 0, c.width, c.height);
        EXPECT_EQ(skip_after_record(w), c.skipped) << c.width << "x" << c.height << " '" << c.title << "'";
    }
}

TEST(WindowFilters, OrderAndCombination) {
    FakeDesktop d = sample_desktop();
    auto hwnds = [](const std::vector<WindowInfo>& ws) {
        std::vector<uint64_t> out;
        for (const auto& w : ws) out.push_back(w.hwnd);
        return out;
    };
    using V = std::vector<uint64_t>;
    auto run = [&](WindowFilter f) { return hwnds(filter_windows(d.windows, f)); };
    EXPECT_EQ(run({}), (V{0x1A, 123456, 0x2B, 0x3C, 0x4D}));
    EXPECT_EQ(run({.title = ""}), (V{0x1A, 123456, 0x2B, 0x3C, 0x4D}));  // empty filter keeps everything
    EXPECT_EQ(run({.process = "NOTEPAD"}), (V{0x1A}));
    EXPECT_EQ(run({.title = "SETUP"}), (V{0x2B, 0x3C}));             // keeps Z order
    EXPECT_EQ(run({.title = "setup", .process = "setup", .pid = 9, .class_name = "32770"}), (V{0x2B, 0x3C}));
    EXPECT_EQ(run({.title = "wizard", .pid = 8}), (V{}));            // every filter must pass
    EXPECT_EQ(run({.pid = 10}), (V{0x4D}));
    EXPECT_EQ(run({.class_name = "xlmain"}), (V{123456}));
    // full Unicode lower-casing on both sides
    d.windows[0].title = "ÄRGER ÜBER ΣΟΦΟΣ";
    EXPECT_EQ(run({.title = "über"}), (V{0x1A}));
    EXPECT_EQ(run({.title = "Über σοφος"}), (V{0x1A}));
    EXPECT_EQ(run({.title = "ÄRGER"}), (V{0x1A}));
}

TEST(WindowTargets, HandleTexts) {
    struct Case {
        const char* text;
        std::optional<uint64_t> handle;
    };
    const Case cases[] = {
        {"0X1a", 0x1A},
        {"0x1A2b", 0x1A2B},
        {"0x+1A", 0x1A},
        {" 0x10 ", 0x10},
        {"123", 123},
        {"  123\t", 123},
        {"0", 0},
        {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551615", 18446744073709551615ull},
        {"0x", std::nullopt},                   // the prefix alone is title text
        {"0x+", std::nullopt},
        {"0x++1", std::nullopt},
        {"0x1g", std::nullopt},
        {"0x10000000000000000", std::nullopt},  // overflow
        {"18446744073709551616", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Notepad", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_handle_target(c.text), c.handle) << "'" << c.text << "'";
}

TEST(WindowTargets, ResolutionOrder) {
    FakeDesktop d = sample_desktop();
    // an explicit handle wins over a target and filters
    EXPECT_EQ(resolve(d, "Notepad", 0x2B, "Invoice", std::nullopt, 8u, 0x1Au), 0x2Bu);
    // a live handle in hexadecimal or decimal, even when a title contains the same text
    EXPECT_EQ(resolve(d, "0X1a"), 0x1Au);
    EXPECT_EQ(resolve(d, " 123456 "), 123456u);
    // a number that is no live handle is title text
    EXPECT_EQ(resolve(d, "123"), 123456u);
    // titles: case-insensitive, topmost first; an empty target is in every title
    EXPECT_EQ(resolve(d, "SETUP"), 0x2Bu);
    EXPECT_EQ(resolve(d, ""), 0x1Au);
    // a hidden window is found by the second, all-windows search
    EXPECT_EQ(resolve(d, "helper"), 0x4Du);
    // filters
    EXPECT_EQ(resolve(d, std::nullopt, std::nullopt, std::nullopt, "setup"), 0x2Bu);
    EXPECT_EQ(resolve(d, std::nullopt, std::nullopt, "second", "setup", 9u), 0x3Cu);
    EXPECT_EQ(resolve(d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10u), 0x4Du);
    // the live fallback, then the foreground window
    EXPECT_EQ(resolve(d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 123456u), 123456u);
    EXPECT_EQ(resolve(d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x999u), 0x3Cu);
    EXPECT_EQ(resolve(d, std::nullopt), 0x3Cu);
}

TEST(WindowTargets, TitleTargetIsSearchedAsGiven) {
    FakeDesktop d = sample_desktop();
    d.windows.push_back(window(0x77, "a  b", "x.exe"));
    EXPECT_EQ(resolve(d, " Wizard"), 0x2Bu);  // " Wizard" is inside "Setup Wizard"
    EXPECT_EQ(error_of([&] { resolve(d, "Wizard "); }), "No window matched target 'Wizard '");
    EXPECT_EQ(resolve(d, "a  b"), 0x77u);
    // "0x" alone is a title search: nothing has it
    EXPECT_EQ(error_of([&] { resolve(d, "0x"); }), "No window matched target '0x'");
}

TEST(WindowTargets, SearchesVisibleWindowsBeforeAll) {
    FakeDesktop d = sample_desktop();
    resolve(d, "helper");
    EXPECT_EQ(d.calls, (std::vector<std::string>{"list visible", "list all"}));
    d.calls.clear();
    resolve(d, "0x1A");
    EXPECT_EQ(d.calls, (std::vector<std::string>{"info 26"}));
}

TEST(WindowTargets, Errors) {
    FakeDesktop d = sample_desktop();
    EXPECT_EQ(error_of([&] { resolve(d, "Setup", 0); }), "Window HWND 0x0 not found");
    EXPECT_EQ(error_of([&] { resolve(d, std::nullopt, 0xABCDEF); }), "Window HWND 0xABCDEF not found");
    EXPECT_EQ(error_of([&] { resolve(d, "nosuch"); }), "No window matched target 'nosuch'");
    // filters that match nothing fail even with a live fallback
    EXPECT_EQ(error_of([&] { resolve(d, std::nullopt, std::nullopt, "nosuch", std::nullopt, std::nullopt, 0x1Au); }),
              "No window matched filter");
    EXPECT_EQ(error_of([&] { resolve(d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4242u); }),
              "No window matched filter");
    d.foreground.reset();
    EXPECT_EQ(error_of([&] { resolve(d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x5u); }),
              "No target window specified and no active foreground window");
}

TEST(WindowStates, Vocabulary) {
    struct Case {
        const char* text;
        ShowCommand command;
    };
    const Case cases[] = {
        {"show", ShowCommand::Show},         {"Hide", ShowCommand::Hide},          {"hidden", ShowCommand::Hide},
        {"normal", ShowCommand::Restore},    {"RESTORE", ShowCommand::Restore},    {"minimize", ShowCommand::Minimize},
        {"Minimized", ShowCommand::Minimize}, {"Maximized", ShowCommand::Maximize}, {"MAXIMIZE", ShowCommand::Maximize},
        {"maximize", ShowCommand::Maximize}, {"TopMost", ShowCommand::Topmost},    {"notopmost", ShowCommand::NoTopmost},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_window_state(c.text), c.command) << c.text;
    EXPECT_EQ(error_of([] { parse_window_state("max"); }), "Unsupported window state: max");
    EXPECT_EQ(error_of([] { parse_window_state("ShowNormal"); }), "Unsupported window state: shownormal");
}

TEST(WindowPlacement, AbsentValuesAndMinimumSize) {
    // window rectangle 100,200 - 500,500
    Placement p = plan_placement(100, 200, 500, 500, 10, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 200);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 300);
    p = plan_placement(100, 200, 500, 500, std::nullopt, std::nullopt, 10, 5);
    EXPECT_EQ(p.width, 50);
    EXPECT_EQ(p.height, 30);
    p = plan_placement(0, 0, 40, 20, -1920, 5, std::nullopt, std::nullopt);  // a small window grows when moved
    EXPECT_EQ(p.x, -1920);
    EXPECT_EQ(p.width, 50);
    EXPECT_EQ(p.height, 30);
    p = plan_placement(0, 0, 40, 20, std::nullopt, std::nullopt, -300, 800);
    EXPECT_EQ(p.width, 50);
    EXPECT_EQ(p.height, 800);
}
