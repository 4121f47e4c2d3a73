// `mobile` commands of tovak.exe under Wine against fixture_adb.exe, a stand-in
// adb found on the search path: the Windows command line to adb, the phone shell
// line that adb would build from it, UTF-8 text and raw screenshot bytes, and
// phone screens read by the Windows OCR client (the engine stand-in here).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "engines_support.h"
#include "fake_adb.h"
#include "fixtures/engines/glyph_font.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"
#include "wine.h"

namespace fs = std::filesystem;
using namespace tovak::test;
using nlohmann::json;

namespace {

class WineMobile : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        adb_ = std::make_unique<FakeAdb>(dir() / "bin" / "adb.exe", fixture_exe("fixture_adb.exe"));
    }
    json ok(std::vector<std::string> args) {
        args.push_back("-j");
        const ProcessResult r = tovak(args, {{"WINEPATH", to_wine_path(dir() / "bin")}});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    // The PNG bytes of a 360 x 640 phone screen: white, each text drawn black at
    // twice the font's size from (20, y).
    std::string screen(const std::vector<std::pair<int, std::string>>& texts) {
        Picture page;
        page.width = 360;
        page.height = 640;
        page.rgba.assign(size_t(page.width) * page.height * 4, 255);
        for (const auto& [y, text] : texts)
            tovak::glyphs::draw_text_rgba(page.rgba, page.width, page.height, text, 20, y, 2, 0, 0, 0);
        const fs::path file = dir() / "screen.png";
        write_png(file, page);
        return read_file(file);
    }
    std::unique_ptr<FakeAdb> adb_;
};

json rect(int x, int y, int w, int h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"center_x", x + w / 2}, {"center_y", y + h / 2}};
}

TEST_F(WineMobile, DevicesTapTypeScreenshotAndStop) {
    adb_->answer({"devices", "-l"}, "List of devices attached\r\nR58M1234       device product:a54x model:SM_A546B\r\n\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "getprop", "ro.product.manufacturer"}, "samsung\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "getprop", "ro.build.version.release"}, "14\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "wm", "size"}, "Physical size: 1080x2340\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"}, "", 1);
    json r = ok({"mobile", "devices"});
    ASSERT_EQ(r["count"], 1);
    EXPECT_EQ(r["devices"][0]["model"], "SM_A546B");
    EXPECT_EQ(r["devices"][0]["manufacturer"], "samsung");
    EXPECT_EQ(r["devices"][0]["screen"], (json{{"width", 1080}, {"height", 2340}}));
    std::string adb_path = r["adb_path"];
    std::string expected = to_wine_path(dir() / "bin" / "adb.exe");
    for (std::string* s : {&adb_path, &expected})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(adb_path, expected);

    // The phone remembered by `mobile devices` is chosen from the device list.
    adb_->answer({"devices"}, "List of devices attached\r\nR58M1234\tdevice\r\n\r\n");
    adb_->answer_prefix({"-s", "R58M1234", "shell", "input"});
    r = ok({"mobile", "tap", " 540 , 1200 "});
    EXPECT_EQ(adb_->calls().back(), (AdbCall{"-s", "R58M1234", "shell", "input", "tap", "540", "1200"}));

    ok({"mobile", "type", "it's a \"$test\" & more"});
    EXPECT_EQ(adb_->calls().back(),
              (AdbCall{"-s", "R58M1234", "shell", "input", "text", "it's%sa%s\"$test\"%s&%smore"}));

    const std::string korean = "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94 'x'; y";
    adb_->answer({"-s", "R58M1234", "shell", "settings", "get", "secure", "default_input_method"},
                 "com.android.adbkeyboard/.AdbIME\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "am", "broadcast", "-a", "ADB_INPUT_TEXT", "--es", "msg", korean},
                 "Broadcasting: Intent { act=ADB_INPUT_TEXT flg=0x400000 (has extras) }\r\n"
                 "Broadcast completed: result=0\r\n");
    r = ok({"mobile", "type", korean});
    EXPECT_EQ(r["method"], "adb_broadcast");
    EXPECT_EQ(r["chars"], 12);

    // Screenshot bytes pass unchanged: line ends, NULs and the PNG signature's own CR LF.
    static const char kBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\x04IHDR\n\r\xff\x00\r\n\x1a\0\0\0\0\0IEND\xae\x42\x60\x82";
    const std::string png(kBytes, sizeof kBytes - 1);
    adb_->answer({"-s", "R58M1234", "exec-out", "screencap", "-p"}, "WARNING: linker\r\n" + png);
    r = ok({"mobile", "screen", "-o", "shots\\phone.png"});
    EXPECT_EQ(r["bytes"], png.size());
    EXPECT_EQ(read_file(dir() / "shots" / "phone.png"), png);
    // A file that cannot be written is named as given, never as the temporary
    // file the bytes went to first; a device name says what it is.
    {
        const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}};
        const std::string device = " is a name Windows keeps for a device (as CON, NUL and COM1, whatever the "
                                   "extension), not a file: give --output another name, such as phone.png";
        EXPECT_EQ(tovak_error({"mobile", "screen", "-o", "CON"}, env),
                  "Cannot write the screenshot file 'CON': Invalid handle. (os error 6): 'CON'" + device);
        EXPECT_EQ(tovak_error({"mobile", "screen", "-o", "shots\\nul.png"}, env),
                  "Cannot write the screenshot file 'shots\\nul.png': Access denied. (os error 5): 'nul.png'" + device);
        EXPECT_EQ(tovak_error({"mobile", "screen", "-o", "shots"}, env),
                  "Cannot write the screenshot file 'shots': Access denied. (os error 5)");
        EXPECT_EQ(read_file(dir() / "shots" / "phone.png"), png);
    }

    adb_->answer_prefix({"-s", "R58M1234", "shell", "am", "force-stop"});
    adb_->answer_prefix({"-s", "R58M1234", "shell", "pm", "path"}, "package:/data/app/base.apk\r\n");
    r = ok({"mobile", "app", "stop", "com.x; touch /sdcard/pwned"});
    EXPECT_EQ(adb_->calls().back(),
              (AdbCall{"-s", "R58M1234", "shell", "am", "force-stop", "com.x; touch /sdcard/pwned"}));
    for (const auto& c : adb_->calls()) EXPECT_TRUE(c.size() < 4 || c[3] != "touch") << joined(c);
}

// What a real adb does when things go wrong: a server banner before the
// listing, a capture cut short with exit code 0, a run that never ends; and
// what the phone's `input text` makes of "%s".
TEST_F(WineMobile, BannersCutCapturesHangsAndPercentS) {
    adb_->hang({"-s", "R58M1234", "shell", "wm", "size"});
    adb_->answer({"devices"}, "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n"
                              "List of devices attached\r\nR58M1234\tdevice\r\n\r\n");
    adb_->answer_prefix({"-s", "R58M1234", "shell", "input"});
    ok({"mobile", "type", "100%sure, %s"});
    EXPECT_EQ(adb_->typed(), "100%sure, %s");
    EXPECT_EQ(adb_->calls().front(), (AdbCall{"devices"}));
    EXPECT_EQ(adb_->calls().back(), (AdbCall{"-s", "R58M1234", "shell", "input", "text", "s"}));

    static const char kWhole[] =
        "\x89PNG\r\n\x1a\n\0\0\0\x02IDAT\r\nCRC!\0\0\0\0IEND\xae\x42\x60\x82";
    const std::string png(kWhole, sizeof kWhole - 1);
    adb_->answer({"-s", "R58M1234", "exec-out", "screencap", "-p"}, png.substr(0, png.size() - 12), 0, "", true);
    const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}, {"TOVAK_ADB_TIMEOUT_MS", "3000"}};
    EXPECT_EQ(tovak_error({"mobile", "screen", "-o", "shot.png"}, env),
              "The phone's screen capture ended early: adb [\"exec-out\", \"screencap\", \"-p\"] gave " +
                  std::to_string(png.size() - 12) + " bytes of PNG without its end (did the phone disconnect?)");
    EXPECT_FALSE(fs::exists(dir() / "shot.png"));

    // The capture is whole now; the size query that follows hangs and is ended.
    adb_->answer({"-s", "R58M1234", "exec-out", "screencap", "-p"}, png);
    EXPECT_EQ(tovak_error({"mobile", "screen", "-o", "shot.png"}, env),
              "adb [\"shell\", \"wm\", \"size\"] timed out after 3 s and was stopped (is the phone still connected "
              "and answering?)");
    EXPECT_EQ(adb_->calls().back(), (AdbCall{"-s", "R58M1234", "shell", "wm", "size"}));
}

// Real adb on Windows starts its server the first time it runs, and the
// server keeps adb's output handles: once adb itself has exited, the command
// takes what it printed and goes on, and the server runs on.
TEST_F(WineMobile, AnAdbServerLeftRunningDoesNotHoldTheCommand) {
    adb_->answer_starting_server({"devices", "-l"}, "List of devices attached\r\n\r\n",
                                 "* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n");
    // Far beyond the run's own limit: waiting for the server would fail it.
    const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}, {"TOVAK_ADB_TIMEOUT_MS", "120000"}};
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = tovak({"mobile", "devices", "-j"}, env);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 0);
    EXPECT_LT(took, 30s);
    ASSERT_TRUE(adb_->server_started());
    EXPECT_TRUE(adb_->stop_server(20s)) << "the server did not outlive the command";
}

TEST_F(WineMobile, OcrReadsThePhoneScreenScrollsAndOpensANotification) {
    adb_->answer({"devices"}, "List of devices attached\r\nR58M1234\tdevice\r\n\r\n");
    adb_->answer({"-s", "R58M1234", "shell", "wm", "size"}, "Physical size: 360x640\r\n");
    adb_->answer_prefix({"-s", "R58M1234", "shell", "input"});
    const AdbCall capture{"-s", "R58M1234", "exec-out", "screencap", "-p"};
    auto items = [](std::vector<std::string> names) {
        std::vector<std::pair<int, std::string>> texts{{20, "Settings"}};
        for (size_t i = 0; i < names.size(); ++i) texts.emplace_back(100 + 80 * int(i), names[i]);
        return texts;
    };
    const std::string first = screen(items({"Wi-Fi", "Bluetooth", "Display", "Sound", "Battery", "Storage"}));
    const std::string last = screen(items({"Battery", "Storage", "Privacy", "About phone"}));

    // One screen: its lines become refs that a later tap uses.
    adb_->answer(capture, "WARNING: linker: unused DT entry\r\n" + first, 0, "", true);
    json r = ok({"mobile", "ocr"});
    ASSERT_EQ(r["count"], 7) << r.dump(2);
    EXPECT_EQ(r["lines"][0]["text"], "Settings");
    EXPECT_EQ(r["lines"][2], (json{{"ref", "@m3"},
                                   {"text", "Bluetooth"},
                                   {"desc", ""},
                                   {"source", "ocr"},
                                   {"rect", rect(20, 180, tovak::glyphs::text_width("Bluetooth", 2), 14)}}));
    ok({"mobile", "tap", "@m3"});
    const int bluetooth_x = 20 + tovak::glyphs::text_width("Bluetooth", 2) / 2;
    EXPECT_EQ(adb_->calls().back(),
              (AdbCall{"-s", "R58M1234", "shell", "input", "tap", std::to_string(bluetooth_x), "187"}));

    // Scrolling to the end: the second screen adds its new lines, the third shows nothing new.
    for (const std::string* page : {&first, &last, &last}) adb_->answer(capture, *page, 0, "", true);
    const size_t before = adb_->calls().size();
    r = ok({"mobile", "ocr", "--scroll-all"});
    EXPECT_EQ(r["pages"], 3) << r.dump(2);
    EXPECT_EQ(r["full_text"], "Settings\nWi-Fi\nBluetooth\nDisplay\nSound\nBattery\nStorage\nPrivacy\nAbout phone");
    EXPECT_EQ(r["last_page_lines"][4]["text"], "About phone");
    size_t swipes = 0;
    const auto calls = adb_->calls();
    for (size_t i = before; i < calls.size(); ++i)
        swipes += calls[i] == AdbCall{"-s", "R58M1234", "shell", "input", "swipe", "180", "448", "180", "192", "550"};
    EXPECT_EQ(swipes, 2u);
    // Each screen reached the recognizer whole.
    EXPECT_NE(engine_log_text().find("ocr bitmap 360x640"), std::string::npos) << engine_log_text();

    // A notification found in the dump, then on the opened shade, and tapped there.
    adb_->answer({"-s", "R58M1234", "shell", "dumpsys", "notification", "--noredact"},
                 read_file(source_dir() / "tests" / "fixtures" / "mobile" / "notifications.txt"));
    adb_->answer({"-s", "R58M1234", "shell", "cmd", "statusbar", "expand-notifications"}, "");
    adb_->answer(capture, screen({{20, "12:30 Mon"}, {100, "Mail"}, {130, "Meeting moved to noon"}}), 0, "", true);
    r = ok({"mobile", "open-notification", "meeting"});
    EXPECT_EQ(r["tapped_line"], "Meeting moved to noon") << r.dump(2);
    EXPECT_EQ(r["notification"]["package"], "com.example.mail");
    const int meeting_x = 20 + tovak::glyphs::text_width("Meeting moved to noon", 2) / 2;
    EXPECT_EQ(adb_->calls().back(),
              (AdbCall{"-s", "R58M1234", "shell", "input", "tap", std::to_string(meeting_x), "137"}));
}

}  // namespace
