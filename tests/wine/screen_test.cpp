// Screenshots, pixel reads and the clipboard of tovak.exe under Wine, against
// fixture_app's window (client area filled with RGB 0x20, 0x80, 0xC0).
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "json_output.h"
#include "image_file.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using namespace std::chrono_literals;
using nlohmann::json;

// Desktop*: runs alone on the display (screen content, focus and clipboard are shared).
class DesktopScreen : public WineTest {
protected:
    void SetUp() override {
        WineTest::SetUp();
        title_ = "Tovak Screen " + std::to_string(::getpid());
        app_ = start_wine(fixture_exe("fixture_app.exe"),
                          {"--title", title_, "--log", to_wine_path(dir() / "app.log"), "--x", "100", "--y", "100"});
        ASSERT_TRUE(wait_for_log_line(dir() / "app.log", "ready", 30s)) << read_file(dir() / "app.log");
    }
    void TearDown() override {
        if (app_) {
            run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title_});
            app_->wait(30s);
        }
        WineTest::TearDown();
    }
    std::string title_;
    std::unique_ptr<Subprocess> app_;
};

TEST_F(DesktopScreen, CapturesTheFixtureWindowAsPng) {
    auto r = run_tovak({"screen", "capture", "--title", title_, "--focus", "-o", to_wine_path(dir() / "shot.png")});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["window"]["title"], title_);
    EXPECT_EQ(j["annotated"], false);
    EXPECT_EQ(j["grid"], false);
    EXPECT_EQ(j["bounds"], json({{"left", 100}, {"top", 100}, {"width", 480}, {"height", 320}}));
    EXPECT_EQ(j["image_size"], json({{"width", 480}, {"height", 320}}));
    EXPECT_EQ(j["output"], to_wine_path(std::filesystem::canonical(dir() / "shot.png")));
    EXPECT_EQ(j["file_size"], std::filesystem::file_size(dir() / "shot.png"));

    Picture png = read_image(dir() / "shot.png");
    ASSERT_EQ(png.width, 480);
    ASSERT_EQ(png.height, 320);
    // The client area below the edit box and button (client origin 4, 23 in the window).
    int wrong = 0;
    for (int y = 23 + 150; y < 23 + 250; ++y)
        for (int x = 4 + 50; x < 4 + 400; ++x) {
            const uint8_t* p = &png.rgba[(size_t(y) * 480 + x) * 4];
            wrong += !(p[0] == 0x20 && p[1] == 0x80 && p[2] == 0xC0 && p[3] == 255);
        }
    EXPECT_EQ(wrong, 0);

    // A name relative to the current folder is reported in the same form.
    r = run_tovak({"screen", "capture", "--title", title_, "-o", "again.png"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["output"], to_wine_path(std::filesystem::canonical(dir() / "again.png")));
}

TEST_F(DesktopScreen, DisplayCaptureIsAlignedWithTheDesktop) {
    // No target captures the primary display; --monitor 0 the first (here the same).
    // The fixture's client pixel at desktop (254, 323) shows where the picture's origin is.
    for (std::vector<std::string> target : {std::vector<std::string>{}, {"--monitor", "0"}}) {
        auto shot = dir() / "full.png";
        std::vector<std::string> args = {"screen", "capture", "-o", to_wine_path(shot)};
        args.insert(args.end(), target.begin(), target.end());
        auto r = run_tovak(args);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        json j = parse_output(r);
        EXPECT_EQ(j["bounds"], json({{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 1024}}));
        EXPECT_EQ(j["window"], nullptr);
        Picture png = read_image(shot);
        ASSERT_EQ(png.width, 1280);
        ASSERT_EQ(png.height, 1024);
        const uint8_t* p = &png.rgba[(size_t(323) * 1280 + 254) * 4];
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>({0x20, 0x80, 0xC0, 255}));
        for (size_t i = 3; i < png.rgba.size(); i += 4) ASSERT_EQ(png.rgba[i], 255) << "alpha at byte " << i;
    }
}

TEST_F(DesktopScreen, PixelReadsTheBackgroundColour) {
    auto r = run_tovak({"screen", "pixel", "254", "323"});  // client (150, 200)
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r), json({{"x", 254}, {"y", 323}, {"r", 32}, {"g", 128}, {"b", 192}, {"hex", "#2080c0"},
                              {"ok", true}, {"elapsed_ms", parse_output(r)["elapsed_ms"]}}));
}

TEST_F(DesktopScreen, GridAnnotationScaleAndJpeg) {
    auto shot = dir() / "ann.png";
    auto r = run_tovak({"screen", "capture", "-w", title_, "--grid", "--annotate", "--scale", "0.5", "-o",
                        to_wine_path(shot)});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["grid"], true);
    EXPECT_EQ(j["annotated"], true);
    EXPECT_EQ(j["annotated_count"], 2);  // the edit box and the button
    EXPECT_EQ(j["image_size"], json({{"width", 240}, {"height", 160}}));
    EXPECT_EQ(j["bounds"]["width"], 480);
    Picture png = read_image(shot);
    EXPECT_EQ(png.width, 240);
    if (const char* keep = std::getenv("TOVAK_TEST_KEEP_SHOT")) std::filesystem::copy_file(
        shot, keep, std::filesystem::copy_options::overwrite_existing);

    // A region written as JPEG; nested output folders are created. With a region
    // the window options are ignored: no window is looked up or focused.
    auto jpg = dir() / "a" / "b" / "region.jpg";
    r = run_tovak({"screen", "capture", "--region", " 150 , 200 ,64,32", "--title", "No Such Window 9d1c", "--focus",
                   "-o", to_wine_path(jpg)});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["bounds"], json({{"left", 150}, {"top", 200}, {"width", 64}, {"height", 32}}));
    EXPECT_EQ(j["window"], nullptr);
    std::string bytes = read_file(jpg);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
    Picture d = read_image(jpg);
    EXPECT_EQ(d.width, 64);
    EXPECT_NEAR(d.rgba[(16 * 64 + 32) * 4 + 2], 0xC0, 4);  // lossy, but the colour is there
}

TEST_F(DesktopScreen, CaptureErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--monitor", "5"}, "Monitor index 5 out of range (0..1)"},
        {{"--region", "1,2,3"}, "Invalid region '1,2,3': Region must be 'x,y,width,height'"},
        {{"--region", "a,2,3,4"}, "Invalid region 'a,2,3,4': invalid digit found in string"},
        {{"--region", "1,2,0,4"}, "Invalid region '1,2,0,4': Region width and height must be > 0"},
        {{"--title", "No Such Window 9d1c"}, "No window matched filter"},
        {{"--region", "0,0,10,10", "-o", "x.bmp"}, ""},  // checked below: unsupported format
        // Far beyond the screen: no memory for it, where the system's own word is "Success".
        {{"--region", "0,0,99999,99999"},
         "CreateDIBSection failed: no 99999x99999 image could be made (38146 MB); the screen is 1280x1024 at 0,0: "
         "capture a region inside it"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json", "screen", "capture"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        json j = parse_output(r);
        EXPECT_EQ(j["ok"], false);
        if (!c.error.empty())
            EXPECT_EQ(j["error"], c.error) << describe(r);
        else
            EXPECT_NE(j["error"].get<std::string>().find("Unsupported image format"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir() / "x.bmp"));
}

TEST_F(DesktopScreen, ClipboardRoundTripAndClear) {
    const std::string text = "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE4\xBD\xA0\xE5\xA5\xBD";  // 12 characters
    auto r = run_tovak({"clipboard", "set", text});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["length"], 12);
    r = run_tovak({"clip", "get"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["text"], text);
    EXPECT_EQ(parse_output(r)["length"], 12);

    r = run_tovak({"clipboard", "set", ""});
    EXPECT_EQ(parse_output(r)["length"], 0);
    r = run_tovak({"clipboard", "get"});
    EXPECT_EQ(parse_output(r)["text"], "");

    r = run_tovak({"clipboard", "clear"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["cleared"], true);
    // Nothing to read now: the platform's error, not an empty text.
    r = run_tovak({"--json", "clipboard", "get"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["ok"], false);
    // The system's text and code, or ours when the system recorded no code (Wine
    // answers either way).
    const std::string error = parse_output(r)["error"].get<std::string>();
    EXPECT_TRUE(error == "The clipboard holds no text" ||
                std::regex_match(error, std::regex(R"(.+ \(0x[0-9A-F]{8}\))")))
        << error;
    EXPECT_EQ(parse_output(r).count("text"), 0u);
}
