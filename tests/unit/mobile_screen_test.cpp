// Reading the phone's screen end to end: screenshots of known text from the
// stand-in adb (tests/support/fake_adb.h), recognised by a stand-in engine behind
// the desktop OCR's interface, through the production read of `ocr read --image`:
// one-page reads and their refs, scroll-all merging, the batch `ocr` step and
// opening a notification from the shade.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/mobile/links.h"
#include "core/mobile/mobile.h"
#include "support/error.h"
#include "support/image.h"
#include "fake_phone.h"
#include "paths.h"
#include "text.h"

namespace tovak::mobile {
namespace {

namespace fs = std::filesystem;
using test::AdbCall;

// Text drawn as glyph codes: each byte of a line is a 4 x 8 block whose red
// value is the byte (green 17, blue 34) on a white screen, which the engine
// stand-in reads back. A screenshot so carries known text at known places.
constexpr int kGlyphW = 4;
constexpr int kGlyphH = 8;

struct ScreenLine {
    int x, y;
    std::string text;
};

std::string screenshot(uint32_t width, uint32_t height, const std::vector<ScreenLine>& lines) {
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 255)};
    for (const auto& line : lines) {
        for (size_t i = 0; i < line.text.size(); ++i) {
            for (int dy = 0; dy < kGlyphH; ++dy) {
                for (int dx = 0; dx < kGlyphW; ++dx) {
                    uint8_t* p = &image.pixels[(size_t(line.y + dy) * width + line.x + i * kGlyphW + dx) * 4];
                    p[0] = static_cast<uint8_t>(line.text[i]);
                    p[1] = 17;
                    p[2] = 34;
                }
            }
        }
    }
    const std::vector<uint8_t> png = encode_png(image);
    return std::string(png.begin(), png.end());
}

class GlyphCodeEngine final : public win32::OcrEngine {
public:
    std::vector<win32::RecognizedLine> recognize(const RgbaImage& image,
                                                 const std::optional<std::string>& language) override {
        languages.push_back(language);
        if (failure) throw Error(*failure);
        auto ink = [&](uint32_t x, uint32_t y) {
            if (x >= image.width || y >= image.height) return false;
            const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
            return p[1] == 17 && p[2] == 34 && p[3] == 255;
        };
        std::vector<bool> seen(size_t(image.width) * image.height, false);
        std::vector<win32::RecognizedLine> lines;
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                if (!ink(x, y) || seen[size_t(y) * image.width + x]) continue;
                win32::RecognizedLine line;
                uint32_t n = 0;
                for (; ink(x + n * kGlyphW, y); ++n)
                    line.text += static_cast<char>(image.pixels[(size_t(y) * image.width + x + n * kGlyphW) * 4]);
                for (uint32_t dy = 0; dy < kGlyphH && y + dy < image.height; ++dy)
                    for (uint32_t dx = 0; dx < n * kGlyphW && x + dx < image.width; ++dx)
                        seen[size_t(y + dy) * image.width + x + dx] = true;
                for (size_t start = 0; start < line.text.size();) {
                    size_t end = line.text.find(' ', start);
                    if (end == std::string::npos) end = line.text.size();
                    if (end > start)
                        line.words.push_back({line.text.substr(start, end - start), float(x + start * kGlyphW),
                                              float(y), float((end - start) * kGlyphW), float(kGlyphH)});
                    start = end + 1;
                }
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }

    std::vector<std::optional<std::string>> languages;
    std::optional<std::string> failure;
};

class PhoneScreenRead : public test::FakePhone {
protected:
    void SetUp() override {
        FakePhone::SetUp();
        links::use_ocr_engine(&engine_);
    }
    void TearDown() override { links::use_ocr_engine(nullptr); }

    void show(const std::vector<ScreenLine>& lines, bool once = false) {
        adb_->answer({"-s", "emu-1", "exec-out", "screencap", "-p"},
                     "WARNING: linker: unused DT entry\n" + screenshot(200, 400, lines), 0, "", once);
    }
    bool tmp_is_empty() const { return fs::is_empty(scratch_.path() / "tmp"); }
    // A phone with the fixture's notifications, whose shade opens and closes.
    void with_notifications() {
        adb_->answer({"-s", "emu-1", "shell", "dumpsys", "notification", "--noredact"},
                     test::read_file(test::source_dir() / "tests" / "fixtures" / "mobile" / "notifications.txt"));
        adb_->answer(expand_, "");
        adb_->answer(collapse_, "");
    }

    GlyphCodeEngine engine_;
    const AdbCall expand_{"-s", "emu-1", "shell", "cmd", "statusbar", "expand-notifications"};
    const AdbCall collapse_{"-s", "emu-1", "shell", "cmd", "statusbar", "collapse"};
};

Json rect(int x, int y, int w, int h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"center_x", x + w / 2}, {"center_y", y + h / 2}};
}

TEST_F(PhoneScreenRead, OnePageBindsItsLinesAsPhoneRefs) {
    show({{10, 20, "Settings"}, {10, 100, "Wi-Fi and network"}, {30, 200, "Battery 80%"}}, true);
    const Json r = ocr_screen(session_, "ko", std::nullopt);
    EXPECT_EQ(r["serial"], "emu-1");
    ASSERT_EQ(r["count"], 3);
    EXPECT_EQ(r["lines"][1], (Json{{"ref", "@m2"},
                                   {"text", "Wi-Fi and network"},
                                   {"desc", ""},
                                   {"source", "ocr"},
                                   {"rect", rect(10, 100, 68, 8)}}));
    EXPECT_EQ(r["lines"][2]["rect"], rect(30, 200, 44, 8));
    EXPECT_EQ(engine_.languages, (std::vector<std::optional<std::string>>{"ko"}));
    EXPECT_EQ(session_.data.mobile_serial, "emu-1");
    Json stored = r["lines"][2];
    stored["serial"] = "emu-1";  // the phone the line was read from
    EXPECT_EQ(session_.data.mobile_refs["@m3"], stored);
    EXPECT_EQ(Json::parse(test::read_file(session_.path))["mobile_refs"].size(), 3u);
    EXPECT_TRUE(tmp_is_empty());

    // A tap on a ref of the read aims at the centre of its line.
    const Json tap = tap_target(session_, "@m2", std::nullopt);
    EXPECT_EQ(adb_->calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "44", "104"}));
    EXPECT_EQ(tap["matched"]["source"], "ocr");
    // Not on another phone.
    const size_t before = adb_->calls().size();
    try {
        tap_target(session_, "@m2", "emu-2");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(),
                  "Reference '@m2' was read from phone 'emu-1', not 'emu-2': run `tovak mobile ui` again; nothing "
                  "was tapped");
    }
    EXPECT_EQ(adb_->calls().size(), before);

    // A screen without text drops every ref.
    show({});
    EXPECT_EQ(ocr_screen(session_, std::nullopt, "emu-1"), (Json{{"serial", "emu-1"}, {"count", 0}, {"lines", Json::array()}}));
    EXPECT_EQ(session_.data.mobile_refs, Json::object());
    EXPECT_EQ(engine_.languages.back(), std::nullopt);
}

TEST_F(PhoneScreenRead, EngineAndCaptureFailuresLeaveTheRefsAlone) {
    show({{10, 20, "Settings"}});
    session_.data.mobile_refs = {{"@m1", {{"ref", "@m1"}, {"text", "Kept"}}}};
    engine_.failure = "RecognizeAsync failed: 0x80004005";
    try {
        ocr_screen(session_, std::nullopt, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), "RecognizeAsync failed: 0x80004005");
    }
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_EQ(session_.data.mobile_refs["@m1"]["text"], "Kept");

    adb_->answer({"-s", "emu-2", "exec-out", "screencap", "-p"}, "", 1, "error: device offline");
    try {
        ocr_screen(session_, std::nullopt, "emu-2");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_message(), R"(adb ["exec-out", "screencap", "-p"] failed: error: device offline)");
    }
    EXPECT_EQ(engine_.languages.size(), 1u);
}

// A list three screens long: the header and footer lie outside the content band
// (0.14 to 0.93 of the height, 56 to 372 here) and count only on the first page;
// each later page adds what follows its overlap with the previous band, and a
// page that repeats the previous one ends the read.
TEST_F(PhoneScreenRead, ScrollAllMergesPagesUntilNothingIsNew) {
    auto page = [](std::vector<std::string> items) {
        std::vector<ScreenLine> lines{{10, 20, "Inbox"}, {10, 380, "Compose"}};
        for (size_t i = 0; i < items.size(); ++i) lines.push_back({10, int(60 + 60 * i), items[i]});
        return lines;
    };
    show(page({"Alice", "Bob", "Carol", "Dave", "Erin"}), true);
    show(page({"Dave", "Erin", "Frank", "Grace", "Heidi"}), true);
    show(page({"Heidi", "Ivan", "Judy"}), true);
    show(page({"Heidi", "Ivan", "Judy"}));

    const Json r = ocr_scroll_all(session_, std::nullopt, std::nullopt, 20);
    EXPECT_EQ(r["serial"], "emu-1");
    EXPECT_EQ(r["pages"], 4);
    EXPECT_EQ(r["full_text"], "Inbox\nAlice\nBob\nCarol\nDave\nErin\nCompose\nFrank\nGrace\nHeidi\nIvan\nJudy");
    EXPECT_EQ(r["total_lines"], 12);
    EXPECT_EQ(r["last_page_count"], 5);
    EXPECT_EQ(r["last_page_lines"][1]["text"], "Heidi");
    Json stored = r["last_page_lines"][1];
    stored["serial"] = "emu-1";
    EXPECT_EQ(session_.data.mobile_refs["@m2"], stored);
    const AdbCall slow_scroll{"-s", "emu-1", "shell", "input", "swipe", "100", "280", "100", "120", "550"};
    EXPECT_EQ(count_calls(slow_scroll), 3u);
    EXPECT_TRUE(tmp_is_empty());

    // No scrolling allowed: one page, all of its lines.
    const Json one = ocr_scroll_all(session_, std::nullopt, "emu-1", 0);
    EXPECT_EQ(one["pages"], 1);
    EXPECT_EQ(one["full_text"], "Inbox\nHeidi\nIvan\nJudy\nCompose");
    EXPECT_EQ(count_calls(slow_scroll), 3u);
}

TEST_F(PhoneScreenRead, BatchOcrStepBindsRefsForTheNextStep) {
    show({{10, 100, "Sign in"}, {10, 200, "Create account"}});
    const Json r = run_batch(session_, R"([{"action":"ocr","lang":"en-US"},{"action":"tap","target":"@m2"}])",
                             std::nullopt);
    ASSERT_EQ(r["completed_steps"], 2);
    EXPECT_EQ(r["results"][0]["action"], "ocr");
    EXPECT_EQ(r["results"][0]["result"]["count"], 2);
    EXPECT_EQ(r["results"][1]["result"]["x"], 38);
    EXPECT_EQ(adb_->calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "38", "204"}));
    EXPECT_EQ(engine_.languages, (std::vector<std::optional<std::string>>{"en-US"}));
}

TEST_F(PhoneScreenRead, OpenNotificationTapsTheMatchingLineOfTheShade) {
    with_notifications();
    const AdbCall& expand = expand_;
    const AdbCall& collapse = collapse_;
    show({{10, 20, "12:30 Mon"}, {10, 80, "Mail"}, {10, 100, "Meeting moved to noon"}, {10, 160, "Security alert"}});

    Json r = open_notification(session_, " Meeting ", std::nullopt);
    EXPECT_EQ(r["opened"], true);
    EXPECT_EQ(r["query"], " Meeting ");
    EXPECT_EQ(r["tapped_line"], "Meeting moved to noon");
    EXPECT_EQ(r["x"], 52);
    EXPECT_EQ(r["y"], 104);
    EXPECT_EQ(r["notification"],
              (Json{{"package", "com.example.mail"}, {"title", "Inbox"}, {"text", "Meeting moved to noon"}}));
    const auto calls = adb_->calls();
    const std::vector<AdbCall> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<AdbCall>{{"-s", "emu-1", "shell", "dumpsys", "notification", "--noredact"},
                                          expand,
                                          {"-s", "emu-1", "exec-out", "screencap", "-p"},
                                          {"-s", "emu-1", "shell", "input", "tap", "52", "104"}}));
    EXPECT_EQ(session_.data.mobile_refs.size(), 4u);  // the shade's lines

    // Matched by package only: the line of its title is tapped.
    r = open_notification(session_, "auth", "emu-1");
    EXPECT_EQ(r["tapped_line"], "Security alert");
    EXPECT_EQ(r["notification"]["title"], "Security alert");
    EXPECT_EQ(count_calls(collapse), 0u);
}

// The line tapped shows the matched notification's title or text, not merely
// the query (a quick-settings tile, "Clear all"). Without a matching
// notification the shade is not opened; a failure after opening it closes it.
TEST_F(PhoneScreenRead, OpenNotificationTapsOnlyALineOfTheMatchedNotification) {
    with_notifications();
    const AdbCall& expand = expand_;
    const AdbCall& collapse = collapse_;
    const std::string not_visible = "' was not visible in the notification shade (matched_dumpsys=true)";
    const struct {
        std::string query;
        std::vector<ScreenLine> shade;  // none: the shade is not opened
        std::string outcome;            // the line tapped, else the error
        bool tapped;
        const char* engine_failure = nullptr;
    } cases[] = {
        {"clear", {}, "No notification matches 'clear'; the shade was not opened", false},
        {"auth", {{10, 20, "Authenticator"}, {10, 80, "Security alert"}}, "Security alert", true},
        {"auth", {{10, 20, "Authenticator"}, {10, 80, "Security check"}}, "Notification matching 'auth" + not_visible,
         false},
        // Text cut short by the shade, with an ellipsis; too short a beginning is no match.
        {"meeting", {{10, 20, "Meeting"}, {10, 80, "Meeting moved to..."}}, "Meeting moved to...", true},
        {"meeting", {{10, 20, "Mee\xE2\x80\xA6"}, {10, 80, "Meeting moved to n\xE2\x80\xA6"}},
         "Meeting moved to n\xE2\x80\xA6", true},
        {"inbox", {{10, 20, "Inbox"}}, "RecognizeAsync failed: 0x80004005", false, "RecognizeAsync failed: 0x80004005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " -> " + c.outcome);
        if (!c.shade.empty()) show(c.shade, true);
        engine_.failure = c.engine_failure ? std::optional<std::string>(c.engine_failure) : std::nullopt;
        const size_t before = adb_->calls().size();
        std::string outcome;
        try {
            outcome = open_notification(session_, c.query, std::nullopt)["tapped_line"].get<std::string>();
        } catch (const Error& e) {
            outcome = e.full_message();
        }
        EXPECT_EQ(outcome, c.outcome);
        const std::vector<AdbCall> made = phone_commands_since(before);
        auto count = [&](const AdbCall& call) { return std::count(made.begin(), made.end(), call); };
        EXPECT_EQ(count(expand), c.shade.empty() ? 0 : 1);
        EXPECT_EQ(count(collapse), c.shade.empty() || c.tapped ? 0 : 1);
        EXPECT_EQ(made.back()[3] == "input", c.tapped);
    }
}

}  // namespace
}  // namespace tovak::mobile
