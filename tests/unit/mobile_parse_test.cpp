// The pure parts of phone control: reading adb's listings, uiautomator dumps,
// dumpsys output, and building the phone's command arguments.
#include <gtest/gtest.h>

#include "core/mobile/links.h"
#include "core/mobile/mobile.h"
#include "support/shell_words.h"
#include "error_text.h"
#include "paths.h"
#include "text.h"

namespace tovak {
namespace {

using mobile::ScrollMerge;

TEST(MobileAdb, ArgumentListIsQuotedWithEscapes) {
    EXPECT_EQ(mobile::format_arg_list({"shell", "wm", "size"}), R"(["shell", "wm", "size"])");
    EXPECT_EQ(mobile::format_arg_list({"a\"b\\c", "x\ny\t"}), R"(["a\"b\\c", "x\ny\t"])");
    EXPECT_EQ(mobile::format_arg_list({}), "[]");
}

TEST(MobileAdb, ReadySerialsAndTheRememberedOne) {
    const std::string listing =
        "List of devices attached\nR58M1234\tdevice\n192.168.0.15:5555\tdevice\r\nZX1\tunauthorized\nlonely\n";
    const auto ready = mobile::ready_serials(listing);
    ASSERT_EQ(ready, (std::vector<std::string>{"R58M1234", "192.168.0.15:5555"}));
    EXPECT_EQ(mobile::pick_serial(ready, std::string("192.168.0.15:5555")), "192.168.0.15:5555");
    EXPECT_EQ(mobile::pick_serial(ready, std::string("gone")), "R58M1234");
    EXPECT_EQ(mobile::pick_serial(ready, std::string("r58m1234")), "R58M1234");  // exact bytes only
    EXPECT_EQ(mobile::pick_serial(mobile::ready_serials("List\nZX1 unauthorized\n"), std::nullopt), std::nullopt);
    // The header line never counts, even when it looks like a device.
    EXPECT_TRUE(mobile::ready_serials("X device\n").empty());
    // The server's start-up banner before the header is no device either.
    EXPECT_EQ(mobile::ready_serials("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                                    "List of devices attached\nR58M1234\tdevice\n\n"),
              (std::vector<std::string>{"R58M1234"}));
    EXPECT_EQ(mobile::device_lines("adb server version (41) doesn't match this client (40); killing...\n"
                                   "* daemon started successfully\nList of devices attached \nR58M1234\tdevice\n"),
              (std::vector<std::string>{"R58M1234\tdevice"}));
}

TEST(MobileAdb, TimeLimitsByKindOfCall) {
    using std::chrono::milliseconds;
    struct Case {
        mobile::Args args;
        milliseconds limit;
    };
    const Case cases[] = {
        {{"devices", "-l"}, milliseconds(20000)},
        {{"connect", "10.0.0.7:5555"}, milliseconds(30000)},
        {{"install", "-r", "app.apk"}, milliseconds(600000)},
        {{"shell", "getprop", "ro.product.model"}, milliseconds(20000)},
        {{"exec-out", "uiautomator", "dump", "/dev/tty"}, milliseconds(60000)},
        {{"exec-out", "screencap", "-p"}, milliseconds(30000)},
        // A swipe takes its own duration, a text its length, besides the usual limit.
        {{"shell", "input", "swipe", "1", "2", "3", "4", "90000"}, milliseconds(110000)},
        {{"shell", "input", "text", std::string(1000, 'a')}, milliseconds(40000)},
        {{"shell", "input", "tap", "1", "2"}, milliseconds(20000)},
    };
    for (const Case& c : cases) EXPECT_EQ(mobile::adb_time_limit(c.args), c.limit) << mobile::format_arg_list(c.args);
}

TEST(MobileDevices, ListingFieldsAndSkippedLines) {
    const auto devices = mobile::parse_device_list(test::fixture_text("mobile", "devices_l.txt"));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].serial, "emulator-5554");
    EXPECT_EQ(devices[0].state, "device");
    EXPECT_EQ(devices[0].model, "Pixel_7");
    EXPECT_EQ(devices[0].product, "sdk_phone");
    EXPECT_EQ(devices[1].serial, "192.168.0.15:5555");
    EXPECT_EQ(devices[2].state, "unauthorized");
    EXPECT_EQ(devices[2].model, "");
}

TEST(MobileDevices, ScreenSizeLastPairWinsAndWifiAddress) {
    using P = std::pair<int32_t, int32_t>;
    EXPECT_EQ(mobile::parse_screen_size("Physical size: 1080x2400\r\nOverride size: 720x1600\n"), P(720, 1600));
    EXPECT_EQ(mobile::parse_screen_size("Physical size: 99999999999x10\n"), std::nullopt);
    EXPECT_EQ(mobile::parse_screen_size("no size here"), std::nullopt);
    EXPECT_EQ(mobile::parse_wifi_ip("3: wlan0: <UP>\n    inet 192.168.0.15/24 brd 192.168.0.255 scope global wlan0\n"),
              "192.168.0.15");
    EXPECT_EQ(mobile::parse_wifi_ip("inet6 fe80::1/64"), std::nullopt);
}

TEST(MobileUiDump, HierarchyIsCutAtTheLastClosingTag) {
    EXPECT_EQ(mobile::hierarchy_in("warn\n<?xml v?><hierarchy></hierarchy>\nUI dumped to: /dev/tty\n"),
              "<?xml v?><hierarchy></hierarchy>");
    EXPECT_EQ(mobile::hierarchy_in("<?xml v?><hierarchy rotation=\"0\" />\nUI dumped"),
              "<?xml v?><hierarchy rotation=\"0\" />");
    EXPECT_EQ(mobile::hierarchy_in("<hierarchy rotation=\"1\"><node /></hierarchy>"),
              "<hierarchy rotation=\"1\"><node /></hierarchy>");
}

// Output that holds no whole hierarchy is no dump of the screen: an error
// message, nothing, a dump cut short, or a declaration alone.
TEST(MobileUiDump, NoHierarchyInWhatIsNotOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"ERROR: could not get idle state.\n", "ERROR: could not get idle state."},
        {"", "the dump was empty"},
        {" \r\n", "the dump was empty"},
        {"<?xml v?><hierarchy rotation=\"0\"><node text=\"A\" bounds=\"[0,0][9,9]\" />",
         "the dump was cut short (no closing </hierarchy>)"},
        {"<?xml v?><hierar", "the dump was cut short (no closing </hierarchy>)"},
        {"<?xml v?></hierarchy><hierarchy>", "the dump was cut short (no closing </hierarchy>)"},
        {"cat: /data/local/tmp/tovak_ui.xml: No such file or directory\n",
         "cat: /data/local/tmp/tovak_ui.xml: No such file or directory"},
    };
    for (const auto& [output, reason] : cases) {
        EXPECT_EQ(mobile::hierarchy_in(output), std::nullopt) << output;
        EXPECT_EQ(mobile::no_hierarchy_reason(output), reason);
    }
    EXPECT_EQ(mobile::no_hierarchy_reason(std::string(400, 'x')), std::string(300, 'x') + "...");
    EXPECT_EQ(mobile::dump_tool_error("  ERROR: null root node returned by UiTestAutomationBridge.\r\n"),
              "ERROR: null root node returned by UiTestAutomationBridge.");
    EXPECT_EQ(mobile::dump_tool_error("UI hierchary dumped to: /data/local/tmp/tovak_ui.xml\n"), std::nullopt);
}

TEST(MobileUiDump, EntitiesAreDecodedOnceLeftToRight) {
    EXPECT_EQ(mobile::decode_entities("a &amp;lt; b"), "a &lt; b");
    EXPECT_EQ(mobile::decode_entities("x&#10;y &quot;q&quot; &apos; &#65; &"), "x\ny \"q\" ' &#65; &");
}

TEST(MobileUiDump, AttributesOfATag) {
    using A = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(mobile::parse_attributes(R"(text="a" b='c d' text="later" />)"), (A{{"text", "later"}, {"b", "c d"}}));
    EXPECT_EQ(mobile::parse_attributes(R"(flag other=x good="1" tail="open)"), (A{{"good", "1"}, {"tail", "open"}}));
}

TEST(MobileUiDump, KeepRuleFieldsAndRefs) {
    const auto all = mobile::parse_ui_elements(test::fixture_text("mobile", "ui_dump.xml"), false, 150);
    std::vector<std::string> texts;
    for (const auto& e : all) texts.push_back(e["text"].get<std::string>() + "|" + e["desc"].get<std::string>());
    EXPECT_EQ(texts, (std::vector<std::string>{"Wi-Fi settings|", "Wi-Fi|", "|", "|", "OK|", "|Confirm", "a &lt; b|",
                                               "x\ny|"}));
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0]["ref"], "@m1");
    EXPECT_EQ(all[7]["ref"], "@m8");
    EXPECT_EQ(all[0]["resource_id"], "title");
    EXPECT_EQ(all[0]["class"], "TextView");
    EXPECT_EQ(all[1]["rect"], (Json{{"x", 40}, {"y", 400}, {"width", 1000}, {"height", 101}, {"center_x", 540},
                                    {"center_y", 450}}));
    EXPECT_EQ(all[1]["enabled"], true);  // absent
    EXPECT_EQ(all[1]["checked"], true);
    EXPECT_EQ(all[1]["focused"], true);
    EXPECT_EQ(all[2]["class"], "EditText");
    EXPECT_EQ(all[2]["editable"], true);
    EXPECT_EQ(all[2]["enabled"], false);  // "True" is not "true"
    EXPECT_EQ(all[3]["scrollable"], true);
    EXPECT_EQ(all[5]["resource_id"], "ok_button");

    const auto interactive = mobile::parse_ui_elements(test::fixture_text("mobile", "ui_dump.xml"), true, 150);
    std::vector<std::string> kept;
    for (const auto& e : interactive) kept.push_back(e["class"].get<std::string>());
    EXPECT_EQ(kept, (std::vector<std::string>{"TextView", "Switch", "EditText", "RecyclerView", "Button"}));

    const auto three = mobile::parse_ui_elements(test::fixture_text("mobile", "ui_dump.xml"), false, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2]["ref"], "@m3");
    EXPECT_EQ(mobile::parse_ui_elements("<hierarchy/>", false, 10).size(), 0u);
}

TEST(MobileTap, TargetForms) {
    using P = std::pair<int32_t, int32_t>;
    EXPECT_EQ(mobile::parse_point(" 540 , 1200 "), P(540, 1200));
    EXPECT_EQ(mobile::parse_point("-5,10"), P(-5, 10));
    EXPECT_EQ(mobile::parse_point("+7,-2147483648"), P(7, INT32_MIN));
    for (const char* text : {"1,2,3", "12,abc", "Hello, world", "2147483648,1", ",5", "-,5", "540"})
        EXPECT_EQ(mobile::parse_point(text), std::nullopt) << text;
    EXPECT_TRUE(mobile::is_ref_target("@M3"));
    EXPECT_TRUE(mobile::is_ref_target("@m"));
    EXPECT_FALSE(mobile::is_ref_target("@x3"));
    EXPECT_FALSE(mobile::is_ref_target("m3"));
    EXPECT_FALSE(mobile::is_ref_target("@"));
}

TEST(MobileTap, ForegroundPackage) {
    EXPECT_EQ(mobile::foreground_package(test::fixture_text("mobile", "activities.txt")), "com.android.settings");
    EXPECT_EQ(mobile::foreground_package("  mResumedActivity=ActivityRecord{1 u0 com.x.y/.Main t1}\n"), "com.x.y");
    EXPECT_EQ(mobile::foreground_package("nothing resumed"), std::nullopt);
}

TEST(MobileTap, ExactMatchBeatsAnEarlierPartialOne) {
    const std::vector<Json> elements{
        {{"text", "Wi-Fi settings"}, {"desc", ""}, {"resource_id", "a"}},
        {{"text", "Wi-Fi"}, {"desc", ""}, {"resource_id", "b"}},
        {{"text", ""}, {"desc", ""}, {"resource_id", "btn_ok"}},
    };
    EXPECT_EQ(mobile::match_element(elements, "wi-fi"), 1u);
    EXPECT_EQ(mobile::match_element(elements, "settings"), 0u);
    EXPECT_EQ(mobile::match_element(elements, "ok"), 2u);
    EXPECT_EQ(mobile::match_element(elements, "absent"), std::nullopt);
    EXPECT_EQ(mobile::element_center(Json{{"rect", {{"center_x", 5}, {"center_y", "x"}}}}),
              (std::pair<int32_t, int32_t>(5, 0)));
}

TEST(MobileTap, RememberedPointsLastSevenDays) {
    const uint64_t day = 86400000;
    EXPECT_TRUE(mobile::links::point_is_fresh(10 * day, 17 * day));
    EXPECT_FALSE(mobile::links::point_is_fresh(10 * day, 18 * day));
    EXPECT_TRUE(mobile::links::point_is_fresh(20 * day, 18 * day));  // clock went back
}

TEST(MobileKeys, NamesNumbersAndRejects) {
    EXPECT_EQ(mobile::keycode_for(" Enter "), "66");
    for (const char* k : {"VOLUME_DOWN", "voldown", "25"}) EXPECT_EQ(mobile::keycode_for(k), "25") << k;
    EXPECT_EQ(mobile::keycode_for("0026"), "0026");
    EXPECT_EQ(mobile::keycode_for("1234"), "1234");
    EXPECT_EQ(mobile::keycode_for("app_switch"), "187");
    for (const char* k : {"-3", "3a", "F1", "", "  ", "٣"}) EXPECT_EQ(mobile::keycode_for(k), std::nullopt) << k;
}

TEST(MobileText, EscapingForThePhoneShell) {
    EXPECT_EQ(mobile::escape_input_text("hello world"), "hello%sworld");
    EXPECT_EQ(mobile::escape_input_text("it's 5 $"), "it\\'s%s5%s\\$");
    EXPECT_EQ(mobile::escape_input_text("!\"#$&'()*;<>?\\`|~"), "\\!\\\"\\#\\$\\&\\'\\(\\)\\*\\;\\<\\>\\?\\\\\\`\\|\\~");
    EXPECT_EQ(mobile::escape_input_text("a%+,-./:=@_"), "a%+,-./:=@_");
    // Globs, braces and control characters would let the shell change the word.
    EXPECT_EQ(mobile::escape_input_text("[a]^{b,c}\t\x01"), "\\[a\\]\\^\\{b,c\\}\\\t\\\x01");
    // Whatever the piece, the shell's quoting rules give back one word: the piece itself.
    for (const std::string piece : {"a'b\"c", "$(reboot)", "x;y|z&w", "`id`", "\\", "tab\there", "~/#"})
        EXPECT_EQ(split_shell_words(mobile::escape_input_text(piece)), std::vector<std::string>{piece}) << piece;
}

TEST(MobileText, BroadcastResultCode) {
    EXPECT_EQ(mobile::broadcast_result("Broadcasting: Intent { act=X }\nBroadcast completed: result=0\n"), 0);
    EXPECT_EQ(mobile::broadcast_result("Broadcast completed: result=-1, data=\"x\"\r\n"), -1);
    EXPECT_EQ(mobile::broadcast_result("  Broadcast completed: result=7 extras\n"), 7);
    for (const char* out : {"", "result=0", "Broadcasting: Intent { result=0 }", "Broadcast completed: result=",
                            "Broadcast completed: result=0x", "Broadcast completed: result=99999999999999999999"})
        EXPECT_EQ(mobile::broadcast_result(out), std::nullopt) << out;
}

TEST(MobileText, PiecesBetweenLineBreaks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(mobile::text_pieces(""), V{""});
    EXPECT_EQ(mobile::text_pieces("x\r\ny"), (V{"x", "y"}));
    EXPECT_EQ(mobile::text_pieces("a\n"), (V{"a", ""}));
    EXPECT_EQ(mobile::text_pieces("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(mobile::text_pieces("a\rb"), (V{"a\rb"}));
}

TEST(MobileScroll, DirectionsOnAScreen) {
    auto path = [](const char* d, int32_t w, int32_t h) {
        auto p = mobile::scroll_path(d, w, h);
        return p ? std::vector<int32_t>{p->x1, p->y1, p->x2, p->y2} : std::vector<int32_t>{};
    };
    EXPECT_EQ(path("down", 1080, 2400), (std::vector<int32_t>{540, 1680, 540, 720}));
    EXPECT_EQ(path("up", 1080, 2400), (std::vector<int32_t>{540, 720, 540, 1680}));
    EXPECT_EQ(path("left", 1080, 2400), (std::vector<int32_t>{810, 1200, 270, 1200}));
    EXPECT_EQ(path("right", 1081, 2401), (std::vector<int32_t>{270, 1200, 810, 1200}));
    EXPECT_TRUE(path("forward", 1080, 2400).empty());
}

TEST(MobileScreen, CaptureStartsAtThePngSignature) {
    const std::string png("\x89PNG\r\n\x1a\nDATA", 12);
    EXPECT_EQ(mobile::from_png_signature("WARNING: linker\n" + png), png);
    EXPECT_EQ(mobile::from_png_signature(png), png);
    EXPECT_EQ(mobile::from_png_signature("no image"), "no image");
    EXPECT_EQ(mobile::from_png_signature(""), "");
}

TEST(MobileScreen, PngMustRunToItsEnd) {
    // Signature, an IHDR chunk of 13 bytes, an IDAT chunk of 2, then IEND.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string c{0, 0, 0, static_cast<char>(data.size())};
        return c + type + data + "CRC!";
    };
    const std::string sig("\x89PNG\r\n\x1a\n", 8);
    const std::string whole = sig + chunk("IHDR", std::string(13, '\0')) + chunk("IDAT", "xy") + chunk("IEND", "");
    EXPECT_TRUE(mobile::png_is_complete(whole));
    EXPECT_TRUE(mobile::png_is_complete(whole + "trailing"));
    for (size_t cut : {size_t(0), size_t(8), size_t(20), sig.size() + 25, whole.size() - 1})
        EXPECT_FALSE(mobile::png_is_complete(whole.substr(0, cut))) << cut;
    EXPECT_FALSE(mobile::png_is_complete("IEND" + whole));                  // no signature in front
    EXPECT_FALSE(mobile::png_is_complete(sig + chunk("IDAT", "IEND")));     // "IEND" inside a chunk's data
    EXPECT_FALSE(mobile::png_is_complete(sig + "\xff\xff\xff\xffIDAT"));  // a length beyond the bytes
}

TEST(MobileInput, PercentSSplitsTheTextRuns) {
    struct Case {
        const char* piece;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {"hello world", {"hello world"}},
        {"100%sure", {"100%", "sure"}},
        {"%s%s", {"%", "s%", "s"}},
        {"50% off", {"50% off"}},
        {"%S and %", {"%S and %"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mobile::input_text_runs(c.piece), c.runs) << c.piece;
}

TEST(MobileScreen, OcrLineBecomesAPhoneElement) {
    const Json rect{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"center_x", 2}, {"center_y", 4}};
    EXPECT_EQ(mobile::ocr_line_element(Json{{"text", "Hi"}, {"rect", rect}, {"words", Json::array()}}, 2),
              (Json{{"ref", "@m2"}, {"text", "Hi"}, {"desc", ""}, {"source", "ocr"}, {"rect", rect}}));
    EXPECT_EQ(mobile::ocr_line_element(Json{{"text", 5}}, 1),
              (Json{{"ref", "@m1"}, {"text", ""}, {"desc", ""}, {"source", "ocr"}, {"rect", Json::object()}}));
}

TEST(MobileScrollAll, OverlapOfBands) {
    using V = std::vector<std::string>;
    EXPECT_EQ(mobile::band_overlap(V{"a", "b", "c", "d"}, V{"c", "d", "e", "f"}), 2u);
    EXPECT_EQ(mobile::band_overlap(V{"a", "b", "c"}, V{"x", "b", "y"}), 2u);
    EXPECT_EQ(mobile::band_overlap(V{"a", "b"}, V{"x", "y"}), 0u);
    EXPECT_EQ(mobile::band_overlap(V{"a", "b"}, V{"a", "b"}), 2u);
}

// OCR lines at the given heights.
Json page(const std::vector<std::pair<std::string, int>>& lines) {
    Json out = Json::array();
    for (const auto& [text, y] : lines) out.push_back({{"text", text}, {"rect", {{"y", y}}}});
    return out;
}

TEST(MobileScrollAll, MergingPagesOnA2400PixelScreen) {
    ScrollMerge m(2400);
    EXPECT_EQ(m.top(), 336);
    EXPECT_EQ(m.bottom(), 2232);
    // The first page keeps everything, inside the band or not.
    EXPECT_TRUE(m.add_page(page({{"Header", 300}, {"a", 400}, {" b ", 800}, {"", 900}})));
    EXPECT_EQ(m.merged(), (std::vector<std::string>{"Header", "a", "b"}));
    // Later pages: only band texts after the overlap.
    EXPECT_TRUE(m.add_page(page({{"Header", 300}, {"b", 400}, {"c", 2232}})));
    EXPECT_EQ(m.merged(), (std::vector<std::string>{"Header", "a", "b", "c"}));
    // The same band again ends the read.
    EXPECT_FALSE(m.add_page(page({{"b", 400}, {"c", 2000}})));
}

TEST(MobileScrollAll, LoopCountsPagesAndScrolls) {
    auto run = [](std::vector<Json> pages, uint64_t max_scrolls, int& scrolls) {
        size_t next = 0;
        return mobile::scroll_all_loop(
            2400, max_scrolls, [&] { return Json{{"lines", pages[std::min(next++, pages.size() - 1)]}}; },
            [&] { ++scrolls; });
    };
    int scrolls = 0;
    Json r = run({page({{"one", 500}, {"two", 600}})}, 0, scrolls);
    EXPECT_EQ(r["pages"], 1);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(r["full_text"], "one\ntwo");
    EXPECT_EQ(r["last_page_count"], 2);

    scrolls = 0;
    r = run({page({{"a", 500}}), page({{"a", 500}})}, 20, scrolls);
    EXPECT_EQ(r["pages"], 2);  // the page that showed nothing new counts
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(r["total_lines"], 1);

    scrolls = 0;
    r = run({page({{"a", 500}}), page({{"b", 500}}), page({{"c", 500}}), page({{"d", 500}})}, 2, scrolls);
    EXPECT_EQ(r["pages"], 3);
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(r["full_text"], "a\nb\nc");
    EXPECT_EQ(r["last_page_lines"][0]["text"], "c");
}

TEST(MobileNotifications, UnwrapAndParse) {
    EXPECT_EQ(mobile::unwrap_extra_text(" String (Inbox) "), "Inbox");
    EXPECT_EQ(mobile::unwrap_extra_text("String ()"), "");
    EXPECT_EQ(mobile::unwrap_extra_text("String ("), "String (");
    EXPECT_EQ(mobile::unwrap_extra_text("  plain "), "plain");
    // A text span class wraps its text like String; null is no text at all.
    EXPECT_EQ(mobile::unwrap_extra_text("SpannableString (Code 4821)"), "Code 4821");
    EXPECT_EQ(mobile::unwrap_extra_text("null"), "");
    EXPECT_EQ(mobile::unwrap_extra_text("String (null)"), "null");
    EXPECT_EQ(mobile::unwrap_extra_text("Bitmap (1x1)"), "Bitmap (1x1)");

    // As a newer phone writes them: span classes, null titles, a record of nulls only.
    EXPECT_EQ(mobile::parse_notifications(test::fixture_text("mobile", "notifications_spans.txt"), 20),
              (Json{{{"package", "com.google.android.apps.messaging"},
                     {"title", "Bank"},
                     {"text", "Your verification code is 4821"}},
                    {{"package", "com.android.systemui"}, {"title", ""}, {"text", "Charging \u00b7 80%"}},
                    {{"package", "com.example.notes"}, {"title", "null"}, {"text", "Buy milk (2 l)"}}}));

    const Json all = mobile::parse_notifications(test::fixture_text("mobile", "notifications.txt"), 20);
    EXPECT_EQ(all, (Json{{{"package", "com.example.mail"}, {"title", "Inbox"}, {"text", "Meeting moved to noon"}},
                         {{"package", "com.example.auth"}, {"title", "Security alert"}, {"text", ""}},
                         {{"package", "com.example.silent"}, {"title", ""}, {"text", "Your code is 123456"}}}));
    const Json one = mobile::parse_notifications(test::fixture_text("mobile", "notifications.txt"), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["package"], "com.example.mail");
    EXPECT_EQ(mobile::parse_notifications("", 5), Json::array());
}

TEST(MobileApps, PackageListingAndFilter) {
    const std::string listing = "package:com.example.Chat\r\npackage:\npackage:org.chatty\njunk\n  package:com.b  \n";
    EXPECT_EQ(mobile::package_filter(listing, std::nullopt),
              (std::vector<std::string>{"com.example.Chat", "", "org.chatty", "com.b"}));
    EXPECT_EQ(mobile::package_filter(listing, std::string("chat")),
              (std::vector<std::string>{"com.example.Chat", "org.chatty"}));
}

}  // namespace
}  // namespace tovak
