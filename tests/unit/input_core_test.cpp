// Synthetic input over a recording device: key names, chords, typing,
// coordinate mapping, smooth moves, clicks, drags, wheel turns and the
// release of held keys and buttons when the system refuses an event.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/input_core.h"
#include "error_text.h"
#include "support/error.h"

using namespace tovak;
using tovak::test::error_of;
using namespace tovak::input;

namespace {

std::string describe(const Event& e) {
    char buf[96];
    switch (e.type) {
    case Event::Type::Key:
        std::snprintf(buf, sizeof buf, "key %02X%s %s", e.vk, e.extended ? " ext" : "", e.key_up ? "up" : "down");
        break;
    case Event::Type::Unicode:
        std::snprintf(buf, sizeof buf, "uni %04X %s", e.unit, e.key_up ? "up" : "down");
        break;
    case Event::Type::Mouse:
        if (e.flags == (kMove | kVirtualDesk | kAbsolute))
            std::snprintf(buf, sizeof buf, "move %d %d", e.dx, e.dy);
        else if (e.flags == kWheel || e.flags == kHWheel)
            std::snprintf(buf, sizeof buf, "%s %d", e.flags == kWheel ? "wheel" : "hwheel", e.mouse_data);
        else
            std::snprintf(buf, sizeof buf, "button %X", e.flags);
        break;
    }
    return buf;
}

// Records every call as a line; refuses the sends whose 0-based numbers are in `refuse`.
class FakeDevice : public Device {
public:
    std::vector<std::string> log;
    std::set<int> refuse;
    std::optional<Point> cursor = Point{500, 400};
    VirtualScreen screen{0, 0, 1921, 1081};  // 1 pixel = 65535/1920 units: easy to read
    std::map<char16_t, int16_t> layout{{u'a', 0x41}, {u'A', 0x141}, {u's', 0x53}, {u'7', 0x37}, {u'.', 0xBE}};

    bool send(const std::vector<Event>& events) override {
        std::string line;
        for (const Event& e : events) line += (line.empty() ? "" : " | ") + describe(e);
        bool ok = !refuse.count(sends_++);
        log.push_back(ok ? line : "REFUSED " + line);
        return ok;
    }
    void sleep_ms(uint64_t ms) override { log.push_back("sleep " + std::to_string(ms)); }
    std::optional<Point> cursor_pos() override { return cursor; }
    void set_cursor_pos(Point p) override {
        log.push_back("cursor " + std::to_string(p.x) + " " + std::to_string(p.y));
        cursor = p;
    }
    VirtualScreen virtual_screen() override { return screen; }
    int16_t vk_scan(char16_t unit) override {
        auto it = layout.find(unit);
        return it == layout.end() ? int16_t{-1} : it->second;
    }
    void post_left_clicks(uint64_t hwnd, Point p, uint32_t count) override {
        log.push_back("post " + std::to_string(hwnd) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " x" +
                      std::to_string(count));
    }

private:
    int sends_ = 0;
};

using Log = std::vector<std::string>;

// The log line of a move to a pixel of FakeDevice's default screen.
std::string mv(int32_t x, int32_t y) {
    return "move " + std::to_string(absolute_coordinate(x, 0, 1921)) + " " +
           std::to_string(absolute_coordinate(y, 0, 1081));
}

}  // namespace

// ---- key names ----

TEST(KeyNames, TableAliasesCaseAndLayoutFallback) {
    struct Case {
        const char* name;
        uint16_t vk;
        bool extended;
    };
    const Case cases[] = {
        {" Ctrl ", 0x11, false}, {"CTRL", 0x11, false},     {"control", 0x11, false}, {"menu", 0x12, false},
        {"apps", 0x5D, true},    {"context", 0x5D, true},   {"bs", 0x08, false},      {"Return", 0x0D, false},
        {"pgdn", 0x22, true},    {"PrintScreen", 0x2C, true}, {"super", 0x5B, true},   {"plus", 0x6B, false},
        {"divide", 0x6F, true},  {"f12", 0x7B, false},      {"numlock", 0x90, true},  {"scrolllock", 0x91, false},
        {"rctrl", 0xA3, true},   {"altgr", 0xA5, true},     {"lalt", 0xA4, false},
        // single characters go through the layout; the shift state is dropped
        {"a", 0x41, false},      {"A", 0x41, false},        {"7", 0x37, false},       {" s ", 0x53, false},
    };
    FakeDevice dev;
    for (const Case& c : cases) {
        KeyCode k = key_name_to_vk(dev, c.name);
        EXPECT_EQ(k.vk, c.vk) << c.name;
        EXPECT_EQ(k.extended, c.extended) << c.name;
    }
    EXPECT_TRUE(dev.log.empty());
}

TEST(KeyNames, LayoutCodesGetTheExtendedFlagOfTheTable) {
    FakeDevice dev;
    dev.layout[u'x'] = 0x2E;    // as if the layout put a character on Delete
    dev.layout[u'y'] = 0x1A5;   // ... and one on right Alt with shift
    dev.layout[u'z'] = 0x6E;    // numpad decimal: not extended
    EXPECT_TRUE(key_name_to_vk(dev, "x").extended);
    EXPECT_EQ(key_name_to_vk(dev, "y"), (KeyCode{0xA5, true}));
    EXPECT_FALSE(key_name_to_vk(dev, "z").extended);
    for (uint16_t vk : {0x21, 0x28, 0x2C, 0x2E, 0x5B, 0x5D, 0x6F, 0x90, 0xA3, 0xA5}) EXPECT_TRUE(is_extended_vk(vk)) << vk;
    for (uint16_t vk : {0x20, 0x29, 0x2B, 0x2F, 0x5A, 0x5E, 0x6E, 0x91, 0xA2, 0xA4}) EXPECT_FALSE(is_extended_vk(vk)) << vk;
}

TEST(KeyNames, Errors) {
    FakeDevice dev;
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, "f13"); }), "Unknown key name 'f13'");
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, "ab"); }), "Unknown key name 'ab'");
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, ""); }), "Unknown key name ''");
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, " x y "); }), "Unknown key name ' x y '");
    // the placeholder is the name as given, untrimmed
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, " é"); }), "Cannot map key ' é' to Windows VK");
    // beyond U+FFFF there is no single unit to look up
    EXPECT_EQ(error_of([&] { key_name_to_vk(dev, "😀"); }), "Cannot map key '😀' to Windows VK");
}

TEST(KeyNames, ChordSplitting) {
    EXPECT_EQ(split_chord("ctrl+shift+s"), (std::vector<std::string>{"ctrl", "shift", "s"}));
    EXPECT_EQ(split_chord(" ctrl + shift + esc "), (std::vector<std::string>{"ctrl", "shift", "esc"}));
    EXPECT_EQ(split_chord("ctrl++"), (std::vector<std::string>{"ctrl"}));
    EXPECT_EQ(split_chord("+"), (std::vector<std::string>{}));
    EXPECT_EQ(split_chord(""), (std::vector<std::string>{}));
}

// ---- chords ----

TEST(Chords, EventSequences) {
    struct Case {
        std::vector<std::string> chords;
        uint64_t interval;
        Log expected;
    };
    const Case cases[] = {
        {{"ctrl+shift+s"},
         0,
         {"key 11 down", "sleep 8", "key 10 down", "sleep 8", "key 53 down", "sleep 8", "key 53 up", "sleep 8",
          "key 10 up", "sleep 8", "key 11 up", "sleep 8"}},
        {{"ctrl++"}, 0, {"key 11 down", "sleep 8", "key 11 up", "sleep 8"}},
        {{"alt+f4"}, 0, {"key 12 down", "sleep 8", "key 73 down", "sleep 8", "key 73 up", "sleep 8", "key 12 up", "sleep 8"}},
        {{"ctrl+shift+esc"},
         0,
         {"key 11 down", "sleep 8", "key 10 down", "sleep 8", "key 1B down", "sleep 8", "key 1B up", "sleep 8",
          "key 10 up", "sleep 8", "key 11 up", "sleep 8"}},
        {{"Right"}, 0, {"key 27 ext down", "sleep 8", "key 27 ext up", "sleep 8"}},
        // the interval only separates chords
        {{"a", "enter"}, 50, {"key 41 down", "sleep 8", "key 41 up", "sleep 8", "sleep 50", "key 0D down", "sleep 8", "key 0D up", "sleep 8"}},
        {{"a", "enter"}, 0, {"key 41 down", "sleep 8", "key 41 up", "sleep 8", "key 0D down", "sleep 8", "key 0D up", "sleep 8"}},
    };
    for (const Case& c : cases) {
        FakeDevice dev;
        Json r = press_key_chords(dev, c.chords, c.interval);
        EXPECT_EQ(dev.log, c.expected) << c.chords[0];
        EXPECT_EQ(r, (Json{{"pressed", c.chords}, {"interval_ms", c.interval}}));
    }
}

// A chord that names no key would be reported as pressed with nothing sent:
// it fails before any chord is pressed, in a batch step as in the command.
TEST(Chords, AChordThatNamesNoKeyFailsBeforeAnyIsPressed) {
    for (const std::vector<std::string>& chords :
         {std::vector<std::string>{"", "tab"}, {"tab", " "}, {"+"}, {"ctrl+s", " + "}}) {
        FakeDevice dev;
        const std::string blank = chords[0] == "tab" || chords[0] == "ctrl+s" ? chords[1] : chords[0];
        EXPECT_EQ(error_of([&] { press_key_chords(dev, chords, 5); }), "Key chord '" + blank + "' names no key");
        EXPECT_TRUE(dev.log.empty()) << chords[0];
    }
}

TEST(Chords, UnknownNameInALaterChordFailsAfterTheEarlierOnes) {
    FakeDevice dev;
    EXPECT_EQ(error_of([&] { press_key_chords(dev, {"a", "ctrl+bogus"}, 20); }), "Unknown key name 'bogus'");
    // the first chord was pressed and released; nothing of the second
    EXPECT_EQ(dev.log, (Log{"key 41 down", "sleep 8", "key 41 up", "sleep 8", "sleep 20"}));
}

TEST(Chords, RefusedPressReleasesWhatWasPressedInReverse) {
    FakeDevice dev;
    dev.refuse = {2};  // the third key of the chord
    EXPECT_EQ(error_of([&] { press_key_chords(dev, {"ctrl+shift+enter"}, 0); }),
              "SendInput(KEYBOARD) failed for vk=0x0D");
    EXPECT_EQ(dev.log, (Log{"key 11 down", "sleep 8", "key 10 down", "sleep 8", "REFUSED key 0D down", "key 10 up",
                            "sleep 8", "key 11 up", "sleep 8"}));
}

// A key left down changes whatever is typed or clicked next: the chord fails.
TEST(Chords, RefusedReleaseDoesNotStopTheOthersAndFails) {
    FakeDevice dev;
    dev.refuse = {2};  // the release of shift
    EXPECT_EQ(error_of([&] { press_key_chords(dev, {"ctrl+shift", "a"}, 0); }),
              "SendInput(KEYBOARD) failed for the release of vk=0x10: the key may still be held down");
    EXPECT_EQ(dev.log, (Log{"key 11 down", "sleep 8", "key 10 down", "sleep 8", "REFUSED key 10 up", "sleep 8",
                            "key 11 up", "sleep 8"}));
    // The same for a modifier held around a click.
    FakeDevice clicked;
    clicked.refuse = {4};  // after the move, shift down, button down and up: shift's release
    EXPECT_EQ(error_of([&] { mouse_click(clicked, 10, 10, "left", 1, {"shift"}, 0); }),
              "SendInput(KEYBOARD) failed for the release of vk=0x10: the key may still be held down");
    EXPECT_EQ(clicked.log.back(), "REFUSED key 10 up");
}

TEST(Keys, DownAndUp) {
    FakeDevice dev;
    EXPECT_EQ(key_down(dev, " Shift"), (Json{{"key", " Shift"}, {"vk", 0x10}, {"action", "down"}}));
    EXPECT_EQ(key_up(dev, "del"), (Json{{"key", "del"}, {"vk", 0x2E}, {"action", "up"}}));
    EXPECT_EQ(dev.log, (Log{"key 10 down", "key 2E ext up"}));
    dev.refuse = {2};
    EXPECT_EQ(error_of([&] { key_down(dev, "a"); }), "SendInput(KEYBOARD) failed for vk=0x41");
}

TEST(Keys, AltTapIsMaskedSoNoMenuOpens) {
    FakeDevice dev;
    tap_alt(dev);
    EXPECT_EQ(dev.log, (Log{"key 12 down", "sleep 8", "key E8 down | key E8 up", "key 12 up", "sleep 8"}));
    FakeDevice refused;
    refused.refuse = {0};
    EXPECT_EQ(error_of([&] { tap_alt(refused); }), "SendInput(KEYBOARD) failed for vk=0x12");
    EXPECT_EQ(refused.log, (Log{"REFUSED key 12 down"}));
}

// ---- typing ----

TEST(Typing, TabAndLineBreaksArePressedOtherUnitsTyped) {
    const Log enter{"key 0D down", "sleep 8", "key 0D up", "sleep 8"};
    auto typed = [](char c) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "uni %04X down | uni %04X up", c, c);
        return std::string(buf);
    };
    auto join = [](std::initializer_list<Log> parts) {
        Log out;
        for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A CR LF pair is one Enter, as a lone LF is; a lone CR is typed as it is.
    const std::vector<std::pair<std::string, Log>> cases = {
        {"a\tb\r\nc", join({{typed('a'), "key 09 down", "sleep 8", "key 09 up", "sleep 8", typed('b')},
                             enter,
                             {typed('c')}})},
        {"x\ny", join({{typed('x')}, enter, {typed('y')}})},
        {"x\r\n\r\ny", join({{typed('x')}, enter, enter, {typed('y')}})},
        {"x\ry\r", {typed('x'), typed('\r'), typed('y'), typed('\r')}},
        {"x\n\ry", join({{typed('x')}, enter, {typed('\r'), typed('y')}})},
    };
    for (const auto& [text, want] : cases) {
        FakeDevice dev;
        type_text(dev, text, 0, false, false);
        EXPECT_EQ(dev.log, want) << "text of " << text.size() << " bytes";
    }
    FakeDevice dev;
    EXPECT_EQ(type_text(dev, "a\tb\r\nc", 0, false, false),
              (Json{{"typed_chars", 6}, {"clear_first", false}, {"press_enter", false},
                    {"method", "KEYEVENTF_UNICODE"}}));
}

TEST(Typing, SurrogatePairsAndAccentsAndDelays) {
    FakeDevice dev;
    Json r = type_text(dev, "é😀", 15, false, true);
    EXPECT_EQ(dev.log, (Log{"uni 00E9 down | uni 00E9 up", "sleep 15", "uni D83D down | uni D83D up", "sleep 15",
                            "uni DE00 down | uni DE00 up", "sleep 15", "key 0D down", "sleep 8", "key 0D up",
                            "sleep 8"}));
    EXPECT_EQ(r["typed_chars"], 2);
    EXPECT_EQ(r["press_enter"], true);
}

TEST(Typing, ClearFirstWithEmptyText) {
    FakeDevice dev;
    Json r = type_text(dev, "", 0, true, false);
    EXPECT_EQ(dev.log, (Log{"key 11 down", "sleep 8", "key 41 down", "sleep 8", "key 41 up", "sleep 8", "key 11 up",
                            "sleep 8", "sleep 30", "key 08 down", "sleep 8", "key 08 up", "sleep 8", "sleep 30"}));
    EXPECT_EQ(r["typed_chars"], 0);
    EXPECT_EQ(r["clear_first"], true);
}

// A refused event ends the typing with an error that says how far it got: the
// characters after it are not sent, and no success is reported.
TEST(Typing, ARefusedUnitOrTabStops) {
    FakeDevice dev;
    dev.refuse = {0};
    EXPECT_EQ(error_of([&] { type_text(dev, "xy", 0, false, false); }),
              "SendInput(KEYBOARD) failed for the unit U+0078 after 0 of 2 characters had been sent");
    EXPECT_EQ(dev.log, (Log{"REFUSED uni 0078 down | uni 0078 up"}));

    // Characters, not UTF-16 units or line-break bytes, are counted.
    FakeDevice late;
    late.refuse = {5};  // the units of e, 😀 (two), then Enter's down and up
    EXPECT_EQ(error_of([&] { type_text(late, "é😀\r\nz", 0, false, false); }),
              "SendInput(KEYBOARD) failed for the unit U+007A after 4 of 5 characters had been sent");

    FakeDevice dev2;
    dev2.refuse = {1};
    EXPECT_EQ(error_of([&] { type_text(dev2, "x\ty", 0, false, false); }), "SendInput(KEYBOARD) failed for vk=0x09");
    EXPECT_EQ(dev2.log, (Log{"uni 0078 down | uni 0078 up", "REFUSED key 09 down"}));
}

// ---- coordinates ----

TEST(Coordinates, AbsoluteMapping) {
    struct Case {
        int32_t pixel, origin, extent, expected;
    };
    const Case cases[] = {
        {0, 0, 1920, 0},
        {1919, 0, 1920, 65535},
        {960, 0, 1920, 32785},      // 960 * 65535 / 1919 = 32784.6
        {-5, 0, 1920, 0},           // left of the desktop
        {5000, 0, 1920, 65535},     // right of it
        {-1920, -1920, 3840, 0},    // a display left of the primary one
        {0, -1920, 3840, 32776},    // 1920 * 65535 / 3839 = 32776.0
        {1919, -1920, 3840, 65535},
        {1, 0, 3, 32768},           // 32767.5 rounds away from zero
        {7, 0, 1, 0},               // extent below 2
        {7, 0, 0, 0},
        {-2147483647 - 1, 2147483647, 2147483647, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(absolute_coordinate(c.pixel, c.origin, c.extent), c.expected)
            << c.pixel << " " << c.origin << " " << c.extent;
}

TEST(Coordinates, SmoothSchedule) {
    struct Case {
        uint64_t duration, steps, pause;
    };
    const Case cases[] = {{30, 4, 7}, {3, 4, 1}, {1, 4, 1}, {1000, 60, 16}, {80, 6, 13}, {200, 16, 12},
                          {120, 10, 12}, {100000, 60, 1666}};
    for (const Case& c : cases) {
        SmoothSchedule s = smooth_schedule(c.duration);
        EXPECT_EQ(s.steps, c.steps) << c.duration;
        EXPECT_EQ(s.pause_ms, c.pause) << c.duration;
    }
    // halves round away from zero on each axis
    EXPECT_EQ(smooth_point({0, 0}, {10, -5}, 1, 4), (Point{3, -1}));
    EXPECT_EQ(smooth_point({0, 0}, {10, -6}, 1, 4), (Point{3, -2}));
    EXPECT_EQ(smooth_point({0, 0}, {10, -5}, 4, 4), (Point{10, -5}));
    EXPECT_EQ(smooth_point({-100, 50}, {100, 50}, 2, 4), (Point{0, 50}));
}

// ---- moves ----

TEST(Moves, InstantMoveLandsOnTheExactPixel) {
    FakeDevice dev;
    move_cursor(dev, -40, 1080, 0);  // outside on the left: clamped event, exact cursor
    EXPECT_EQ(dev.log, (Log{"move 0 65535", "cursor -40 1080"}));

    FakeDevice refused;
    refused.refuse = {0};
    EXPECT_EQ(error_of([&] { move_cursor(refused, 10, 10, 0); }), "SendInput(MOUSE) failed");
    EXPECT_EQ(refused.log, (Log{"REFUSED move 341 607"}));  // no cursor placement after a refusal
}

TEST(Moves, SmoothMoveSteps) {
    FakeDevice dev;
    dev.cursor = Point{0, 0};
    move_cursor(dev, 40, 20, 30);  // 4 steps, 7 ms apart, pause after the last too, no exact placement
    EXPECT_EQ(dev.log, (Log{mv(10, 5), "sleep 7", mv(20, 10), "sleep 7", mv(30, 15), "sleep 7", mv(40, 20), "sleep 7"}));

    FakeDevice lost;  // an unreadable cursor starts the move at the target
    lost.cursor.reset();
    move_cursor(lost, 40, 20, 3);
    EXPECT_EQ(lost.log, (Log{mv(40, 20), "sleep 1", mv(40, 20), "sleep 1", mv(40, 20), "sleep 1", mv(40, 20), "sleep 1"}));

    FakeDevice refused;
    refused.cursor = Point{0, 0};
    refused.refuse = {1};
    EXPECT_EQ(error_of([&] { move_cursor(refused, 40, 20, 30); }), "SendInput(MOUSE) failed");
    EXPECT_EQ(refused.log, (Log{mv(10, 5), "sleep 7", "REFUSED " + mv(20, 10)}));
}

TEST(Moves, RelativeMove) {
    FakeDevice dev;
    dev.cursor = Point{100, 200};
    EXPECT_EQ(mouse_move(dev, 23, -45, 0, true), (Json{{"x", 123}, {"y", 155}, {"relative", true}}));
    EXPECT_EQ(dev.log.back(), "cursor 123 155");
    dev.cursor.reset();
    EXPECT_EQ(error_of([&] { mouse_move(dev, 1, 1, 0, true); }), "GetCursorPos failed");
    EXPECT_EQ(mouse_move(dev, 1, 1, 0, false), (Json{{"x", 1}, {"y", 1}, {"relative", false}}));
}

TEST(Moves, CursorPosition) {
    FakeDevice dev;
    EXPECT_EQ(cursor_position(dev), (Point{500, 400}));
    dev.cursor.reset();
    EXPECT_EQ(error_of([&] { cursor_position(dev); }), "GetCursorPos failed");
}

// ---- buttons ----

TEST(Buttons, Names) {
    EXPECT_EQ(parse_mouse_button("L").down, kLeftDown);
    EXPECT_EQ(parse_mouse_button("Right").up, kRightUp);
    EXPECT_EQ(parse_mouse_button("m").down, kMiddleDown);
    EXPECT_EQ(error_of([] { parse_mouse_button("SIDE"); }), "Unknown mouse button: side");
    EXPECT_EQ(error_of([] { parse_mouse_button(""); }), "Unknown mouse button: ");
}

TEST(Clicks, DoubleClickSequenceAndResult) {
    FakeDevice dev;
    Json r = mouse_click(dev, 960, 540, "left", 2, {}, 0);
    EXPECT_EQ(dev.log, (Log{"move 32768 32768", "cursor 960 540", "button 2", "sleep 18", "button 4", "sleep 45",
                            "button 2", "sleep 18", "button 4"}));
    EXPECT_EQ(r, (Json{{"button", "left"}, {"count", 2}, {"x", 960}, {"y", 540}, {"modifiers", Json::array()},
                       {"method", "SendInput"}}));
}

TEST(Clicks, CountZeroClicksOnceAndOneCoordinateDoesNotMove) {
    FakeDevice dev;
    Json r = mouse_click(dev, 5, std::nullopt, "R", 0, {}, 0);
    EXPECT_EQ(dev.log, (Log{"button 8", "sleep 18", "button 10"}));
    EXPECT_EQ(r["count"], 0);
    EXPECT_EQ(r["x"], 500);  // the current position
    EXPECT_EQ(r["y"], 400);
    EXPECT_EQ(r["button"], "R");

    dev.cursor.reset();  // unreadable: the given values, 0 for an absent one
    r = mouse_click(dev, 5, std::nullopt, "left", 1, {}, 0);
    EXPECT_EQ(r["x"], 5);
    EXPECT_EQ(r["y"], 0);
}

TEST(Clicks, ModifiersPressedInOrderReleasedInReverse) {
    FakeDevice dev;
    Json r = mouse_click(dev, std::nullopt, std::nullopt, "middle", 1, {"ctrl", "shift"}, 0);
    EXPECT_EQ(dev.log, (Log{"key 11 down", "key 10 down", "button 20", "sleep 18", "button 40", "key 10 up",
                            "key 11 up"}));
    EXPECT_EQ(r["modifiers"], (Json{"ctrl", "shift"}));
}

TEST(Clicks, BadSecondModifierLeavesNoKeyPressed) {
    FakeDevice dev;
    EXPECT_EQ(error_of([&] { mouse_click(dev, std::nullopt, std::nullopt, "left", 1, {"ctrl", "hyper"}, 0); }),
              "Unknown key name 'hyper'");
    EXPECT_EQ(dev.log, (Log{"key 11 down", "key 11 up"}));
}

TEST(Clicks, RefusedButtonReleasesModifiers) {
    FakeDevice dev;
    dev.refuse = {2};  // the button press after two modifiers
    EXPECT_EQ(error_of([&] { mouse_click(dev, std::nullopt, std::nullopt, "left", 1, {"alt", "shift"}, 0); }),
              "SendInput(MOUSE) failed");
    EXPECT_EQ(dev.log, (Log{"key 12 down", "key 10 down", "REFUSED button 2", "key 10 up", "key 12 up"}));

    FakeDevice dev2;
    dev2.refuse = {1};  // the second modifier itself
    EXPECT_EQ(error_of([&] { mouse_click(dev2, std::nullopt, std::nullopt, "left", 1, {"alt", "shift"}, 0); }),
              "SendInput(KEYBOARD) failed for vk=0x10");
    EXPECT_EQ(dev2.log, (Log{"key 12 down", "REFUSED key 10 down", "key 12 up"}));
}

TEST(Clicks, UnknownButtonSendsNothing) {
    FakeDevice dev;
    EXPECT_EQ(error_of([&] { mouse_click(dev, 1, 2, "Back", 1, {"ctrl"}, 0); }), "Unknown mouse button: back");
    EXPECT_TRUE(dev.log.empty());
}

TEST(Clicks, DownAndUp) {
    FakeDevice dev;
    EXPECT_EQ(mouse_down(dev, "left", 960, 540),
              (Json{{"button", "left"}, {"x", 960}, {"y", 540}, {"action", "down"}}));
    EXPECT_EQ(mouse_up(dev, "left", std::nullopt, 7), (Json{{"button", "left"}, {"x", 960}, {"y", 540}, {"action", "up"}}));
    EXPECT_EQ(dev.log, (Log{"move 32768 32768", "cursor 960 540", "button 2", "button 4"}));
    dev.refuse = {3};
    EXPECT_EQ(error_of([&] { mouse_up(dev, "r", std::nullopt, std::nullopt); }), "SendInput(MOUSE) failed");
}

TEST(Drag, ShortDragUsesTheMinimumDuration) {
    FakeDevice dev;
    Json r = mouse_drag(dev, 0, 0, 60, 0, "left", 0);
    Log expected{"move 0 0", "cursor 0 0", "button 2", "sleep 30"};
    for (int i = 1; i <= 6; ++i) {
        expected.push_back(mv(i * 10, 0));
        expected.push_back("sleep 13");
    }
    expected.push_back("button 4");
    EXPECT_EQ(dev.log, expected);
    EXPECT_EQ(r, (Json{{"from", {{"x", 0}, {"y", 0}}}, {"to", {{"x", 60}, {"y", 0}}}, {"button", "left"}}));
}

TEST(Drag, RefusedMoveStillReleasesTheButton) {
    FakeDevice dev;
    dev.refuse = {3};  // second step of the move
    EXPECT_EQ(error_of([&] { mouse_drag(dev, 0, 0, 60, 0, "right", 200); }), "SendInput(MOUSE) failed");
    ASSERT_GE(dev.log.size(), 2u);
    EXPECT_EQ(dev.log.back(), "button 10");
}

TEST(Pauses, OverlongDurationsFailBeforeAnyInput) {
    const std::string too_long = " of 18446744073709551615 ms is too long (at most 60000 ms)";
    const uint64_t huge = UINT64_MAX;
    const std::vector<std::pair<std::function<void(Device&)>, std::string>> cases = {
        {[&](Device& d) { mouse_drag(d, 0, 0, 60, 0, "left", huge); }, "Duration" + too_long},
        {[&](Device& d) { mouse_move(d, 5, 5, huge, false); }, "Duration" + too_long},
        {[&](Device& d) { mouse_click(d, 5, 5, "left", 1, {"ctrl"}, huge); }, "Duration" + too_long},
        {[&](Device& d) { type_text(d, "abc", huge, true, false); }, "Delay" + too_long},
        {[&](Device& d) { press_key_chords(d, {"a", "b"}, huge); }, "Interval" + too_long},
        {[&](Device& d) { mouse_drag(d, 0, 0, 60, 0, "left", 60001); },
         "Duration of 60001 ms is too long (at most 60000 ms)"},
    };
    for (const auto& [call, message] : cases) {
        FakeDevice dev;
        EXPECT_EQ(error_of([&] { call(dev); }), message);
        EXPECT_TRUE(dev.log.empty()) << message;
    }
    // The limit itself is still a (slow) gesture.
    FakeDevice dev;
    EXPECT_NO_THROW(move_cursor(dev, 5, 5, kMaxPauseMs));
    EXPECT_EQ(dev.log.back(), "sleep 1000");
}

TEST(Scroll, WheelAmountsAndOptionalPoint) {
    FakeDevice dev;
    EXPECT_EQ(mouse_scroll(dev, -3, false, std::nullopt, std::nullopt),
              (Json{{"clicks", -3}, {"horizontal", false}, {"x", nullptr}, {"y", nullptr}}));
    EXPECT_EQ(mouse_scroll(dev, 2, true, 10, std::nullopt),
              (Json{{"clicks", 2}, {"horizontal", true}, {"x", 10}, {"y", nullptr}}));
    mouse_scroll(dev, 1, false, 960, 540);
    EXPECT_EQ(dev.log, (Log{"wheel -360", "hwheel 240", "move 32768 32768", "cursor 960 540", "wheel 120"}));
    FakeDevice big;
    mouse_scroll(big, 2147483647, false, std::nullopt, std::nullopt);
    EXPECT_EQ(big.log, (Log{"wheel 2147483647"}));
}

TEST(Fallback, PostsLeftClicksOnlyWhenAllowed) {
    FakeDevice dev;
    dev.refuse = {0, 1, 2, 3};
    Json r = click_with_post_message_fallback(dev, 30, 40, "Left", 0, true, 4242);
    EXPECT_EQ(r, (Json{{"button", "Left"}, {"count", 0}, {"x", 30}, {"y", 40}, {"method", "PostMessage_fallback"},
                       {"hwnd", 4242}}));
    EXPECT_EQ(dev.log.back(), "post 4242 30 40 x1");

    FakeDevice right;
    right.refuse = {0, 1};
    EXPECT_EQ(error_of([&] { click_with_post_message_fallback(right, 30, 40, "right", 1, true, 1); }),
              "SendInput(MOUSE) failed");
    FakeDevice off;
    off.refuse = {0};
    EXPECT_EQ(error_of([&] { click_with_post_message_fallback(off, 30, 40, "left", 2, false, 1); }),
              "SendInput(MOUSE) failed");
    FakeDevice l;  // "l" is a left button but not the word left
    l.refuse = {0};
    EXPECT_THROW(click_with_post_message_fallback(l, 30, 40, "l", 1, true, 1), Error);

    FakeDevice ok;
    EXPECT_EQ(click_with_post_message_fallback(ok, 30, 40, "left", 2, true, 1)["method"], "SendInput");
}
