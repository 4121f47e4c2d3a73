// The browser-tab viewer of `web stream`: client messages turned into DevTools
// input commands, its settings limits, the grab's reply handling and the
// frame thread's publish decisions.
#include <gtest/gtest.h>

#include "core/view/cdp_live.h"
#include "error_text.h"
#include "support/error.h"

namespace tovak::view {
namespace {

using test::error_of;

TEST(CdpLiveInput, MessagesBecomeDevToolsCommands) {
    const std::string mouse = "Input.dispatchMouseEvent", key = "Input.dispatchKeyEvent";
    struct Case {
        const char* message;
        std::optional<CdpCommand> command;
    } cases[] = {
        {R"({"type":"mouse_move","x":10,"y":20})", CdpCommand{mouse, {{"type", "mouseMoved"}, {"x", 10}, {"y", 20}}}},
        {R"({"type":"mouse_move","x":10.5,"y":20})", std::nullopt},
        {R"({"type":"mouse_move","x":10})", std::nullopt},
        {R"({"type":"mouse_move","x":1e3,"y":2})", std::nullopt},
        {R"({"type":"mouse_move","x":9223372036854775808,"y":2})", std::nullopt},
        {R"({"type":"mouse_down","x":3,"y":4,"button":"right"})",
         CdpCommand{mouse, {{"type", "mousePressed"}, {"button", "right"}, {"x", 3}, {"y", 4}, {"clickCount", 1}}}},
        {R"({"type":"mouse_up","button":7})",
         CdpCommand{mouse, {{"type", "mouseReleased"}, {"button", "left"}, {"x", 0}, {"y", 0}, {"clickCount", 1}}}},
        {R"({"type":"wheel","clicks":-3,"x":5,"y":6})",
         CdpCommand{mouse, {{"type", "mouseWheel"}, {"x", 5}, {"y", 6}, {"deltaX", 0}, {"deltaY", 240}}}},
        {R"({"type":"wheel","clicks":2,"horizontal":true})",
         CdpCommand{mouse, {{"type", "mouseWheel"}, {"x", 0}, {"y", 0}, {"deltaX", 160}, {"deltaY", 0}}}},
        {R"({"type":"wheel","horizontal":1})",
         CdpCommand{mouse, {{"type", "mouseWheel"}, {"x", 0}, {"y", 0}, {"deltaX", 0}, {"deltaY", 0}}}},
        {R"({"type":"text","text":""})", CdpCommand{"Input.insertText", {{"text", ""}}}},
        {R"({"type":"text","text":5})", std::nullopt},
        {R"({"type":"key_down","key":"a","code":"KeyA"})",
         CdpCommand{key, {{"type", "keyDown"}, {"key", "a"}, {"code", "KeyA"}, {"text", "a"}, {"unmodifiedText", "a"},
                          {"windowsVirtualKeyCode", 65}}}},
        {R"({"type":"key_down","key":"é"})",
         CdpCommand{key, {{"type", "keyDown"}, {"key", "é"}, {"code", ""}, {"text", "é"}, {"unmodifiedText", "é"},
                          {"windowsVirtualKeyCode", 0}}}},
        {R"({"type":"key_down","key":"Enter","code":"Enter"})",
         CdpCommand{key, {{"type", "rawKeyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}}}},
        {R"({"type":"key_down","key":"F5"})",
         CdpCommand{key, {{"type", "rawKeyDown"}, {"key", "F5"}, {"code", ""}, {"windowsVirtualKeyCode", 0}}}},
        {R"({"type":"key_up","key":"a","code":"KeyA"})",
         CdpCommand{key, {{"type", "keyUp"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}}}},
        {R"({"type":"key_down","key":""})", std::nullopt},
        {R"({"type":"key_down","key":1})", std::nullopt},
        {R"({"type":"clipboard_get"})", std::nullopt},
        {R"({"type":"clipboard_set","text":"x"})", std::nullopt},
        {R"({"x":1,"y":2})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cdp_input_command(Json::parse(c.message)), c.command) << c.message;
}

TEST(CdpLiveInput, DomKeysToVirtualKeys) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"Backspace", 8}, {"Tab", 9},   {"Enter", 13}, {"AltGraph", 18}, {" ", 32},   {"ArrowDown", 40},
        {"Delete", 46},   {"OS", 91},   {"a", 65},     {"Z", 90},        {"7", 55},   {"F1", 0},
        {"enter", 0},     {";", 0},     {"é", 0},      {"", 0},          {"ab", 0},
    };
    for (const auto& [k, vk] : cases) EXPECT_EQ(dom_key_to_vk(k), vk) << k;
}

class RecordingCdp : public CdpInput {
public:
    std::vector<CdpCommand> sent;
    std::optional<std::string> fail_with;
    void send(const CdpCommand& command) override {
        sent.push_back(command);
        if (fail_with) throw Error::wrap(Error("socket closed"), *fail_with);
    }
};

TEST(CdpLiveMessages, PingConfigInputAndRefresh) {
    ViewerSharedState state;
    state.settings.fps = 10;
    state.settings.quality = 65;
    RecordingCdp cdp;
    auto handle = [&](const std::string& text) {
        state.refresh = false;
        return handle_cdp_message(text, cdp, state);
    };

    EXPECT_EQ(handle(R"({"type":"ping"})").text, R"({"t":null,"type":"pong"})");
    EXPECT_FALSE(state.refresh.load());
    EXPECT_EQ(handle(R"({"type":"ping","t":[1,"x"]})").text, R"({"t":[1,"x"],"type":"pong"})");

    // This mode's limits: fps 2..20, quality 20..95, scale ignored.
    struct Case {
        const char* message;
        int fps, quality;
    } configs[] = {
        {R"({"type":"config","fps":30})", 20, 65},   {R"({"type":"config","fps":1})", 2, 65},
        {R"({"type":"config","fps":256})", 2, 65},   {R"({"type":"config","fps":12.5})", 2, 65},
        {R"({"type":"config","quality":10})", 2, 20}, {R"({"type":"config","quality":99,"scale":0.3})", 2, 95},
    };
    for (const auto& c : configs) {
        EXPECT_EQ(handle(c.message).reply, MessageOutcome::Reply::None) << c.message;
        EXPECT_EQ(state.settings.fps.load(), c.fps) << c.message;
        EXPECT_EQ(state.settings.quality.load(), c.quality) << c.message;
        EXPECT_EQ(state.settings.scale_percent.load(), 75) << c.message;
        EXPECT_TRUE(state.refresh.load()) << c.message;
    }

    // Ignored input still refreshes; text that is not JSON does nothing at all.
    for (const char* ignored : {R"({"type":"clipboard_get"})", R"({"type":"mouse_move","x":1.5,"y":2})", "[]", "7"}) {
        EXPECT_EQ(handle(ignored).reply, MessageOutcome::Reply::None) << ignored;
        EXPECT_TRUE(state.refresh.load()) << ignored;
    }
    handle("not json");
    EXPECT_FALSE(state.refresh.load());
    handle(std::string(5000, '[') + std::string(5000, ']'));
    EXPECT_FALSE(state.refresh.load());
    EXPECT_TRUE(cdp.sent.empty());

    handle(R"({"type":"text","text":"hi"})");
    ASSERT_EQ(cdp.sent.size(), 1u);
    EXPECT_EQ(cdp.sent[0], (CdpCommand{"Input.insertText", {{"text", "hi"}}}));

    // A failed command answers with the top message only and still refreshes.
    cdp.fail_with = "Timed out waiting for CDP response to Input.dispatchMouseEvent";
    MessageOutcome out = handle(R"({"type":"mouse_up","x":1,"y":1})");
    EXPECT_EQ(out.reply, MessageOutcome::Reply::Error);
    EXPECT_EQ(out.text, R"({"msg":"Timed out waiting for CDP response to Input.dispatchMouseEvent","type":"error"})");
    EXPECT_EQ(out.stderr_line, "");
    EXPECT_TRUE(state.refresh.load());
}

TEST(CdpLiveGrab, ViewportAndScreenshotReplies) {
    struct Case {
        const char* value;
        uint32_t w, h;
    } sizes[] = {
        {R"({"w":1024,"h":600})", 1024, 600}, {R"({"w":0,"h":0})", 1, 1},          {R"({"w":-5,"h":600})", 1280, 600},
        {R"({"w":10.5,"h":"9"})", 1280, 800}, {R"(null)", 1280, 800},               {R"([1024,600])", 1280, 800},
        {R"({"h":3e2})", 1280, 800},
    };
    for (const auto& c : sizes) EXPECT_EQ(viewport_from(Json::parse(c.value)), std::make_pair(c.w, c.h)) << c.value;

    EXPECT_EQ(screenshot_jpeg(Json{{"data", "/9j/"}}), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(error_of([] { screenshot_jpeg(Json::object()); }), "CDP Page.captureScreenshot returned no data");
    EXPECT_EQ(error_of([] { screenshot_jpeg(Json{{"data", 5}}); }), "CDP Page.captureScreenshot returned no data");
    EXPECT_EQ(error_of([] { screenshot_jpeg(Json{{"data", "@@@@"}}); }).rfind("Failed to decode CDP JPEG base64: ", 0),
              0u);
}

TEST(CdpLiveFrames, PublishesOnChangeForceAndEveryTwelfthGrab) {
    ViewerSharedState state;
    std::vector<uint8_t> jpeg{0xFF, 0xD8, 1, 2};
    bool fail = false;
    std::vector<uint8_t> qualities;
    CdpGrab grab = [&](uint8_t q) {
        qualities.push_back(q);
        if (fail) throw Error("Timed out waiting for CDP response to Page.captureScreenshot");
        return CdpFrame{800, 600, jpeg};
    };
    uint32_t counter = 0;
    EXPECT_TRUE(cdp_frame_cycle(grab, state, false, counter));  // the key differs from the empty slot's
    EXPECT_EQ(state.frame_slot.seq, 1u);
    EXPECT_EQ(state.frame_slot.width, 800u);
    ASSERT_TRUE(state.frame_slot.frame);
    EXPECT_EQ(*state.frame_slot.frame, (std::vector<uint8_t>{0, 0, 3, 0x20, 0, 0, 2, 0x58, 0xFF, 0xD8, 1, 2}));

    for (int i = 1; i < 12; ++i) EXPECT_FALSE(cdp_frame_cycle(grab, state, false, counter)) << i;
    fail = true;
    EXPECT_FALSE(cdp_frame_cycle(grab, state, true, counter));  // failures are not counted
    fail = false;
    EXPECT_TRUE(cdp_frame_cycle(grab, state, false, counter));  // the 12th grab
    EXPECT_EQ(state.frame_slot.seq, 2u);
    EXPECT_TRUE(cdp_frame_cycle(grab, state, true, counter));
    jpeg.push_back(3);
    EXPECT_TRUE(cdp_frame_cycle(grab, state, false, counter));
    EXPECT_EQ(state.frame_slot.seq, 4u);

    state.settings.quality = 33;
    cdp_frame_cycle(grab, state, false, counter);
    EXPECT_EQ(qualities.back(), 33);
}

TEST(CdpLiveDocuments, StartupAndHealth) {
    ViewerSharedState state;
    state.settings.fps = 2;
    state.settings.quality = 95;
    web::CdpTab tab{"T1", "Title", "http://x/", "page", "ws://127.0.0.1:9/devtools/page/T1"};
    EXPECT_EQ(cdp_startup_document(9222, tab, "0.0.0.0", 18910, state, std::nullopt),
              (Json{{"ok", true}, {"mode", "cdp_stream"}, {"cdp_port", 9222}, {"tab_id", "T1"},
                    {"tab_url", "http://x/"}, {"tab_title", "Title"}, {"listening", "0.0.0.0:18910"},
                    {"url", "http://127.0.0.1:18910/"}, {"token", nullptr}, {"fps", 2}, {"quality", 95}}));
    EXPECT_EQ(cdp_startup_document(9222, tab, "::1", 1, state, std::string("tk"))["url"], "http://::1:1/?token=tk");
    publish_frame(state, {1, 2, 3}, 7, 640, 480, true);
    state.client_count = 2;
    EXPECT_EQ(to_compact(cdp_health_document(state, 9333)),
              R"({"cdp_port":9333,"clients":2,"fps":2,"height":480,"mode":"cdp_stream","ok":true,"quality":95,"seq":1,"width":640})");
    EXPECT_EQ(clamp_cdp_fps(0), 2);
    EXPECT_EQ(clamp_cdp_fps(50), 20);
    EXPECT_EQ(clamp_cdp_quality(5), 20);
    EXPECT_EQ(clamp_cdp_quality(100), 95);
}

}  // namespace
}  // namespace tovak::view
