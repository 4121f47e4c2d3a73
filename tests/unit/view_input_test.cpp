// Client messages of the desktop viewer: what each one does to the desktop
// (through a recording fake), to the settings and to the refresh flag.
#include <gtest/gtest.h>

#include "core/view/input_session.h"
#include "core/view/viewer.h"
#include "support/error.h"

namespace tovak::view {
namespace {

std::string opt(std::optional<int32_t> v) { return v ? std::to_string(*v) : "-"; }

class RecordingInput : public DesktopInput {
public:
    std::vector<std::string> calls;
    std::optional<std::string> fail_with;
    std::string clipboard = "remote clip";

    void check() {
        if (fail_with) throw Error(*fail_with);
    }
    void type_text(const std::string& t) override { calls.push_back("text " + t), check(); }
    void mouse_scroll(int32_t c, bool h, std::optional<int32_t> x, std::optional<int32_t> y) override {
        calls.push_back("wheel " + std::to_string(c) + (h ? " h " : " v ") + opt(x) + " " + opt(y)), check();
    }
    void key_down(const std::string& n) override { calls.push_back("key_down " + n), check(); }
    void key_up(const std::string& n) override { calls.push_back("key_up " + n), check(); }
    void mouse_move(int32_t x, int32_t y) override {
        calls.push_back("move " + std::to_string(x) + " " + std::to_string(y)), check();
    }
    void mouse_down(const std::string& b, std::optional<int32_t> x, std::optional<int32_t> y) override {
        calls.push_back("down " + b + " " + opt(x) + " " + opt(y)), check();
    }
    void mouse_up(const std::string& b, std::optional<int32_t> x, std::optional<int32_t> y) override {
        calls.push_back("up " + b + " " + opt(x) + " " + opt(y)), check();
    }
    std::string clipboard_get() override {
        calls.push_back("clipboard_get");
        check();
        return clipboard;
    }
    void clipboard_set(const std::string& t) override { calls.push_back("clipboard_set " + t), check(); }
};

TEST(ViewClientMessages, InputMessagesBecomeDesktopCalls) {
    struct Case {
        const char* message;
        const char* call;  // "" when the message is ignored
        bool refresh;
    } cases[] = {
        {R"({"type":"mouse_move","x":10,"y":20})", "move 10 20", true},
        {R"({"type":"mouse_move","x":10})", "", false},
        {R"({"type":"mouse_move","x":10.0,"y":20})", "", false},
        {R"({"type":"mouse_move","x":-5,"y":4294967297})", "move -5 1", true},
        {R"({"type":"mouse_move","x":1,"y":18446744073709551615})", "", false},
        {R"({"type":"mouse_down","x":3,"y":4,"button":"right"})", "down right 3 4", true},
        {R"({"type":"mouse_down"})", "down left - -", true},
        {R"({"type":"mouse_up","x":3,"button":"middle"})", "up middle 3 -", true},
        {R"({"type":"wheel","clicks":-2,"x":5,"y":6})", "wheel -2 v 5 6", true},
        {R"({"type":"wheel","clicks":3,"horizontal":true})", "wheel 3 h - -", true},
        {R"({"type":"wheel","clicks":1,"horizontal":"yes"})", "wheel 1 v - -", true},
        {R"({"type":"wheel","clicks":0,"x":1,"y":1})", "", false},
        {R"({"type":"wheel"})", "", false},
        {R"({"type":"text","text":"héllo"})", "text héllo", true},
        {R"({"type":"text","text":""})", "text ", true},
        {R"({"type":"text"})", "", false},
        {R"({"type":"key_down","key":"a","code":"KeyA"})", "key_down a", true},
        {R"({"type":"key_down","key":"ㅁ","code":"KeyA"})", "key_down a", true},
        {R"({"type":"key_up","key":"Dead","code":"Quote"})", "key_up '", true},
        {R"({"type":"key_down","key":"Unidentified"})", "", false},
        {R"({"type":"key_down","key":"x","code":5})", "key_down x", true},
        {R"({"type":"key_down","code":"KeyA"})", "", false},
        {R"({"type":"clipboard_set","text":"abc"})", "clipboard_set abc", false},
        {R"({"type":"clipboard_set"})", "", false},
        {R"({"type":"launch_missiles"})", "", false},
        {R"({"kind":"mouse_move","x":1,"y":1})", "", false},
        {R"([1,2])", "", false},
        {R"(not json)", "", false},
    };
    for (const auto& c : cases) {
        ViewerSharedState state;
        state.refresh = false;
        RecordingInput input;
        MessageOutcome out = handle_client_message(c.message, input, state);
        std::vector<std::string> expected;
        if (*c.call) expected.push_back(c.call);
        EXPECT_EQ(input.calls, expected) << c.message;
        EXPECT_EQ(state.refresh.load(), c.refresh) << c.message;
        EXPECT_EQ(out.reply, MessageOutcome::Reply::None) << c.message;
    }
}

TEST(ViewClientMessages, PointsLandInsideTheShownDisplay) {
    // A second display right of a 1920-wide primary one, 1280 x 1024, 200 px higher.
    ViewerSharedState state;
    publish_frame(state, {1, 2, 3}, 7, 1280, 1024, true, 1920, -200);
    struct Case {
        const char* message;
        const char* call;
    } cases[] = {
        {R"({"type":"mouse_move","x":10,"y":20})", "move 1930 -180"},
        {R"({"type":"mouse_down","x":0,"y":0,"button":"left"})", "down left 1920 -200"},
        {R"({"type":"mouse_up","x":1279,"y":1023,"button":"left"})", "up left 3199 823"},
        {R"({"type":"wheel","clicks":1,"x":5,"y":6})", "wheel 1 v 1925 -194"},
        // outside the shown area: held at its edge, never on another display
        {R"({"type":"mouse_move","x":-1900,"y":5})", "move 1920 -195"},
        {R"({"type":"mouse_down","x":5000,"y":99999,"button":"right"})", "down right 3199 823"},
        {R"({"type":"mouse_move","x":-2147483648,"y":2147483647})", "move 1920 823"},
        // no point given: the cursor stays where it is
        {R"({"type":"mouse_down"})", "down left - -"},
    };
    for (const auto& c : cases) {
        RecordingInput input;
        handle_client_message(c.message, input, state);
        EXPECT_EQ(input.calls, std::vector<std::string>{c.call}) << c.message;
    }
}

TEST(ViewClientMessages, RepliesToPingAndClipboard) {
    ViewerSharedState state;
    state.refresh = false;
    RecordingInput input;
    EXPECT_EQ(handle_client_message(R"({"type":"ping","t":1712.5})", input, state).text, R"({"t":1712.5,"type":"pong"})");
    EXPECT_EQ(handle_client_message(R"({"type":"ping"})", input, state).text, R"({"t":null,"type":"pong"})");
    auto clip = handle_client_message(R"({"type":"clipboard_get"})", input, state);
    EXPECT_EQ(clip.reply, MessageOutcome::Reply::Clipboard);
    EXPECT_EQ(clip.text, R"({"text":"remote clip","type":"clipboard"})");
    EXPECT_FALSE(state.refresh.load());
}

TEST(ViewClientMessages, DeeplyNestedMessagesAreDropped) {
    // Copying or printing such a value would recurse once per level.
    const std::string deep = std::string(40000, '[') + std::string(40000, ']');
    ViewerSharedState state;
    RecordingInput input;
    for (const std::string& msg : {R"({"type":"ping","t":)" + deep + "}", deep,
                                   R"({"type":"text","text":"x","pad":)" + deep + "}"}) {
        EXPECT_TRUE(parse_client_message(msg).is_discarded());
        EXPECT_EQ(handle_client_message(msg, input, state).reply, MessageOutcome::Reply::None);
    }
    EXPECT_TRUE(input.calls.empty());
    // Brackets inside strings are text, and ordinary nesting still parses.
    EXPECT_EQ(handle_client_message(R"({"type":"ping","t":{"a":[[1]],"s":")" + std::string(100, '[') + R"("}})",
                                    input, state)
                  .reply,
              MessageOutcome::Reply::Pong);
}

TEST(ViewClientMessages, FailuresAnswerWithTheTopMessageAndStillRefresh) {
    ViewerSharedState state;
    state.refresh = false;
    RecordingInput input;
    input.fail_with = "SendInput(MOUSE) failed";
    auto out = handle_client_message(R"({"type":"mouse_down","x":1,"y":2})", input, state);
    EXPECT_EQ(out.reply, MessageOutcome::Reply::Error);
    EXPECT_EQ(out.text, R"({"msg":"SendInput(MOUSE) failed","type":"error"})");
    EXPECT_EQ(out.stderr_line, "[tovak view] mouse_down error: SendInput(MOUSE) failed\n");
    EXPECT_TRUE(state.refresh.load());

    input.fail_with = "OpenClipboard failed";
    out = handle_client_message(R"({"type":"clipboard_get"})", input, state);
    EXPECT_EQ(out.text, R"({"msg":"OpenClipboard failed","type":"error"})");
    EXPECT_EQ(out.stderr_line, "[tovak view] clipboard_get error: OpenClipboard failed\n");
}

// What the viewers still hold down when the server stops is let go, buttons
// first, the last pressed first; a key held with auto-repeat (its key_down
// again and again) once; what was let go already, never again.
TEST(ViewHeldInput, ReleaseLetsGoOfWhatIsStillHeld) {
    RecordingInput desktop;
    HeldInput held(desktop);
    ViewerSharedState state;
    for (const char* msg : {
             R"({"type":"key_down","key":"Shift","code":"ShiftLeft"})",
             R"({"type":"key_down","key":"Control","code":"ControlLeft"})",
             R"({"type":"key_down","key":"Shift","code":"ShiftLeft"})",
             R"({"type":"mouse_down","x":5,"y":6,"button":"left"})",
             R"({"type":"mouse_down","x":5,"y":6,"button":"right"})",
             R"({"type":"mouse_up","x":5,"y":6,"button":"right"})",
             R"({"type":"key_down","key":"a","code":"KeyA"})",
             R"({"type":"key_up","key":"a","code":"KeyA"})",
         })
        handle_client_message(msg, held, state);
    desktop.calls.clear();
    held.release_all();
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"up left - -", "key_up ctrl", "key_up shift"}));
    desktop.calls.clear();
    held.release_all();
    EXPECT_TRUE(desktop.calls.empty());

    // A key the desktop refused to press is not held; one that fails to let
    // go does not keep the others held.
    handle_client_message(R"({"type":"key_down","key":"Alt","code":"AltLeft"})", held, state);
    handle_client_message(R"({"type":"key_down","key":"b","code":"KeyB"})", held, state);
    desktop.fail_with = "SendInput(KEYBOARD) failed";
    handle_client_message(R"({"type":"key_down","key":"c","code":"KeyC"})", held, state);
    desktop.calls.clear();
    held.release_all();
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"key_up b", "key_up alt"}));
}

TEST(ViewClientMessages, ConfigClampsEachFieldOnItsOwn) {
    struct Case {
        const char* message;
        int fps, quality, scale;
    } cases[] = {
        {R"({"type":"config","fps":1})", 2, 50, 75},
        {R"({"type":"config","fps":100})", 30, 50, 75},
        {R"({"type":"config","fps":256})", 2, 50, 75},
        {R"({"type":"config","fps":300})", 30, 50, 75},
        {R"({"type":"config","fps":20.5})", 15, 50, 75},
        {R"({"type":"config","fps":-3})", 15, 50, 75},
        {R"({"type":"config","quality":10})", 15, 15, 75},
        {R"({"type":"config","quality":99})", 15, 95, 75},
        {R"({"type":"config","scale":0.2})", 15, 50, 25},
        {R"({"type":"config","scale":1})", 15, 50, 100},
        {R"({"type":"config","scale":3})", 15, 50, 100},
        {R"({"type":"config","scale":-1})", 15, 50, 25},
        {R"({"type":"config","scale":0.655})", 15, 50, 66},
        {R"({"type":"config","scale":"big"})", 15, 50, 75},
        {R"({"type":"config","fps":20,"quality":40,"scale":0.65})", 20, 40, 65},
        {R"({"type":"config"})", 15, 50, 75},
    };
    for (const auto& c : cases) {
        ViewerSharedState state;
        state.refresh = false;
        RecordingInput input;
        handle_client_message(c.message, input, state);
        EXPECT_EQ(state.settings.fps.load(), c.fps) << c.message;
        EXPECT_EQ(state.settings.quality.load(), c.quality) << c.message;
        EXPECT_EQ(state.settings.scale_percent.load(), c.scale) << c.message;
        EXPECT_TRUE(state.refresh.load()) << c.message;
    }
}

TEST(ViewKeyNames, CodeFirstThenKey) {
    struct Case {
        const char* key;
        std::optional<std::string> code;
        std::optional<std::string> name;
    } cases[] = {
        {"a", "KeyA", "a"},          {"A", "KeyA", "a"},           {"!", "Digit1", "1"},
        {"F5", "F5", "f5"},          {"x", "F13", "f13"},          {"x", "F", "f"},
        {"x", "F123", "x"},          {"Shift", "ShiftRight", "rshift"}, {"Meta", "MetaLeft", "win"},
        {"OS", "OSRight", "rwin"},   {"Enter", "NumpadEnter", "enter"}, {"\\", "IntlBackslash", "\\"},
        {"`", "Backquote", "`"},     {"1", "Numpad1", "1"},        {"Alt", "AltRight", "ralt"},
        {" ", std::nullopt, "space"}, {"AltGraph", std::nullopt, "alt"}, {"F24", std::nullopt, "f24"},
        {"Ä", std::nullopt, "ä"},    {"Dead", std::nullopt, std::nullopt}, {"NumLock", "NumLock", std::nullopt},
        {"ab", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt}, {"keya", "keyA", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser_code_to_key_name(c.key, c.code), c.name) << c.key << " / " << c.code.value_or("(none)");
}

}  // namespace
}  // namespace tovak::view
