// Text that the phone commands hand to the phone's shell, through the stand-in
// adb whose phone side is a real POSIX shell: every text arrives as one word,
// nothing else runs, nothing is written on the phone.
#include <gtest/gtest.h>

#include <functional>

#include "core/mobile/mobile.h"
#include "fake_phone.h"

namespace tovak::mobile {
namespace {

using test::AdbCall;

class PhoneShellWords : public test::FakePhone {};

TEST_F(PhoneShellWords, HostileTextArrivesAsOneWord) {
    adb_->answer_prefix({"-s", "emu-1", "shell", "am", "force-stop"});
    adb_->answer_prefix({"-s", "emu-1", "shell", "pm", "path"}, "package:/data/app/base.apk\n");
    adb_->answer_prefix({"-s", "emu-1", "shell", "monkey"});
    adb_->answer_prefix({"-s", "emu-1", "shell", "am", "broadcast"}, "Broadcast completed: result=0\n");
    // Text beyond ASCII goes to ADBKeyboard, which must be the active keyboard.
    const AdbCall keyboard{"-s", "emu-1", "shell", "settings", "get", "secure", "default_input_method"};
    adb_->answer(keyboard, "com.android.adbkeyboard/.AdbIME\n");
    const std::string hangul = "\xED\x95\x9C";
    const std::vector<std::string> hostile{
        "a; touch pwned", "$(reboot)",  "`reboot`", "x && reboot", "x || reboot", "x | reboot",
        "x & reboot",     "it's",       "\"dq\"",   "back\\slash", "> out.txt",   "< data",
        "*",              "[ds]ata",    "{a,b}",    "~root",       "#hash",       "tab\there",
        "$HOME",          "a%b=c,d",    "(sub)",    "!bang ^caret ?", "ends\\"};
    // `input text` reads %s as a space.
    auto input_word = [](std::string text) {
        for (size_t i = 0; (i = text.find(' ', i)) != std::string::npos;) text.replace(i, 1, "%s");
        return text;
    };
    const std::string launcher = "android.intent.category.LAUNCHER";
    for (const auto& text : hostile) {
        struct Sent {
            std::function<Json()> run;
            std::vector<AdbCall> phone_sees;
        };
        const std::vector<Sent> sent{
            {[&] { return type_text(session_, text, std::nullopt, false, false, std::nullopt); },
             {{"-s", "emu-1", "shell", "input", "text", input_word(text)}}},
            {[&] { return type_text(session_, text + hangul, std::nullopt, false, false, "emu-1"); },
             {keyboard, {"-s", "emu-1", "shell", "am", "broadcast", "-a", "ADB_INPUT_TEXT", "--es", "msg", text + hangul}}},
            {[&] { return manage_app(session_, "stop", text, false, "emu-1"); },
             {{"-s", "emu-1", "shell", "pm", "path", text}, {"-s", "emu-1", "shell", "am", "force-stop", text}}},
            {[&] { return manage_app(session_, "open", "com." + text, false, "emu-1"); },
             {{"-s", "emu-1", "shell", "monkey", "-p", "com." + text, "-c", launcher, "1"}}},
        };
        for (const auto& [run, phone_sees] : sent) {
            const size_t before = adb_->calls().size();
            EXPECT_NO_THROW(run()) << text;
            EXPECT_EQ(phone_commands_since(before), phone_sees) << text;
        }
    }
    EXPECT_EQ(adb_->phone_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovak::mobile
