// The `mobile` commands end to end against a stand-in `adb` on PATH that joins
// shell words and lets a POSIX shell parse them, as adb and the phone do.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "session_file.h"
#include "fake_adb.h"
#include "isolated_env.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR-pixels", 16);
// A PNG that decodes: 2 x 1 pixels.
const char kImageBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xe0\x12\x91\xfb\x7f\xe2\xd2\x9d\xff\x00"
    "\x0e\xe1\x04\xb1\x96\x52\x1c\x94\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
const std::string kImage(kImageBytes, sizeof kImageBytes - 1);

class MobileCli : public IsolatedEnv {
protected:
    void SetUp() override {
        IsolatedEnv::SetUp();
        adb_ = std::make_unique<FakeAdb>(bin() / "adb");
    }
    fs::path bin() const { return dir() / "bin"; }
    FakeAdb& adb() { return *adb_; }
    void answer(const AdbCall& call, const std::string& out, int code = 0, const std::string& err = "",
                bool once = false) {
        adb_->answer(call, out, code, err, once);
    }
    // One ready phone `serial` with a known screen size, whose `input` tool takes anything.
    void phone(const std::string& serial = "emu-1") {
        answer({"devices"}, "List of devices attached\n" + serial + "\tdevice\n\n");
        answer({"-s", serial, "shell", "wm", "size"}, "Physical size: 1080x2400\n");
        adb_->answer_prefix({"-s", serial, "shell", "input"});
    }
    std::vector<AdbCall> calls() const { return adb_->calls(); }
    bool called(const AdbCall& call) const { return adb_->called(call); }
    ProcessResult run(std::vector<std::string> args, const EnvOverrides& more = {}) {
        args.insert(args.begin(), "-j");
        return run_tovak(args, {}, 30s, merge_env({{"PATH", bin().string()}}, more));
    }
    Json ok(const std::vector<std::string>& args, const EnvOverrides& more = {}) {
        const ProcessResult r = run(args, more);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    std::string fails(const std::vector<std::string>& args, const EnvOverrides& more = {}) {
        const ProcessResult r = run(args, more);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        return parse_output(r).value("error", "");
    }
    Json session() const { return read_session_file(session_file()); }
    void write_session_refs(const Json& refs, const std::string& serial = "emu-1") {
        // A session file as the program writes it, holding phone refs.
        ok({"session", "status"});
        nlohmann::ordered_json s = nlohmann::ordered_json::parse(read_file(session_file()));
        s["mobile_refs"] = refs;
        s["mobile_serial"] = serial;
        write_file(session_file(), s.dump(2));
    }
    fs::path knowledge_file() const { return home() / ".tovak" / "knowledge.json"; }
    Json knowledge() const { return Json::parse(read_file(knowledge_file())); }

private:
    std::unique_ptr<FakeAdb> adb_;
};

TEST_F(MobileCli, DevicesListsEveryStateAndRemembersTheFirstReadyPhone) {
    answer({"devices", "-l"}, tovak::test::fixture_text("mobile", "devices_l.txt"));
    answer({"-s", "emulator-5554", "shell", "getprop", "ro.product.manufacturer"}, "Google\n");
    answer({"-s", "emulator-5554", "shell", "getprop", "ro.build.version.release"}, " 14 \n");
    answer({"-s", "emulator-5554", "shell", "wm", "size"}, "Physical size: 1080x2400\nOverride size: 720x1600\n");
    answer({"-s", "emulator-5554", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"},
           "    inet 10.0.0.7/24 brd 10.0.0.255 scope global wlan0\n");
    answer({"-s", "192.168.0.15:5555", "shell", "getprop", "ro.product.manufacturer"}, "", 1, "error: closed");
    answer({"-s", "192.168.0.15:5555", "shell", "wm", "size"}, "", 1, "error: closed");
    const Json r = ok({"android", "devices"});
    EXPECT_EQ(r["adb_path"], (bin() / "adb").string());
    ASSERT_EQ(r["count"], 3);
    const Json& emu = r["devices"][0];
    EXPECT_EQ(emu["serial"], "emulator-5554");
    EXPECT_EQ(emu["model"], "Pixel_7");
    EXPECT_EQ(emu["product"], "sdk_phone");
    EXPECT_EQ(emu["manufacturer"], "Google");
    EXPECT_EQ(emu["android_version"], "14");
    EXPECT_EQ(emu["screen"], (Json{{"width", 720}, {"height", 1600}}));
    EXPECT_EQ(emu["wifi_ip"], "10.0.0.7");
    EXPECT_EQ(emu["wireless"], false);
    const Json& wireless = r["devices"][1];
    EXPECT_EQ(wireless["wireless"], true);
    EXPECT_EQ(wireless["manufacturer"], "");  // failed queries fall back
    EXPECT_EQ(wireless["screen"], (Json{{"width", 1080}, {"height", 2400}}));
    EXPECT_EQ(wireless["wifi_ip"], nullptr);
    const Json& unauthorized = r["devices"][2];
    EXPECT_EQ(unauthorized["state"], "unauthorized");
    EXPECT_EQ(unauthorized["screen"], nullptr);
    for (const auto& c : calls()) EXPECT_TRUE(c.size() < 2 || c[1] != "R58M1234") << "no query of an unready phone";
    EXPECT_EQ(session()["mobile_serial"], "emulator-5554");
}

// adb prints its server's start-up banner before the listing when it had to start
// the server: those lines are no phones.
TEST_F(MobileCli, ServerBannerIsNoDevice) {
    const std::string listing = tovak::test::fixture_text("mobile", "devices_banner.txt");
    answer({"devices", "-l"}, listing);
    answer({"-s", "emulator-5554", "shell", "getprop", "ro.product.manufacturer"}, "Google\n");
    answer({"-s", "emulator-5554", "shell", "getprop", "ro.build.version.release"}, "14\n");
    const Json r = ok({"mobile", "devices"});
    ASSERT_EQ(r["count"], 1) << r.dump(2);
    EXPECT_EQ(r["devices"][0]["serial"], "emulator-5554");
    for (const auto& c : calls()) EXPECT_TRUE(c.size() < 2 || c[1] != "List") << "no query of a phone named List";

    // A command that picks the phone itself reads the listing the same way.
    answer({"devices"}, listing);
    adb().answer_prefix({"-s", "emulator-5554", "shell", "input"});
    ok({"mobile", "key", "home"});
    EXPECT_TRUE(called({"-s", "emulator-5554", "shell", "input", "keyevent", "3"}));
}

TEST_F(MobileCli, DeviceSelectionErrorsAndAdbFailures) {
    // adb missing: nothing on PATH, no SDK folders.
    fs::remove(bin() / "adb");
    EXPECT_EQ(fails({"mobile", "key", "home"}),
              "`adb` not found. Install Android Platform Tools (Windows: `winget install Google.PlatformTools`, "
              "Ubuntu: `sudo apt install adb`).");
    FakeAdb again(bin() / "adb");
    for (const char* serial : {"R58M1234", "192.168.0.15:5555"}) adb().answer_prefix({"-s", serial, "shell", "input"});

    // No phone in state "device".
    answer({"devices"}, "List of devices attached\nR58M1234\tunauthorized\n", 0, "", true);
    EXPECT_EQ(fails({"mobile", "key", "F1"}),
              "No authorized Android/Samsung device connected via ADB. Enable USB or Wireless Debugging on the phone "
              "and run `tovak mobile devices`.");

    // Several phones and no serial: the first ready one; the session's when it is listed.
    answer({"devices"}, "List of devices attached\nR58M1234\tdevice\n192.168.0.15:5555\tdevice\n");
    ok({"mobile", "key", "home"});
    EXPECT_TRUE(called({"-s", "R58M1234", "shell", "input", "keyevent", "3"}));
    write_session_refs(Json::object(), "192.168.0.15:5555");
    ok({"mobile", "key", "back"});
    EXPECT_TRUE(called({"-s", "192.168.0.15:5555", "shell", "input", "keyevent", "4"}));

    // An explicit serial is trimmed and makes no device-list run; the error shows only our arguments.
    const size_t before = calls().size();
    answer({"-s", "emulator-5554", "shell", "input", "keyevent", "26"}, "one line\n", 1);
    EXPECT_EQ(fails({"mobile", "key", "power", "-s", " emulator-5554 "}),
              R"(adb ["shell", "input", "keyevent", "26"] failed: one line)");
    EXPECT_EQ(calls().size(), before + 1);
    answer({"-s", "env-9", "shell", "input", "keyevent", "3"}, "", 1, "  error: device 'env-9' not found \n");
    EXPECT_EQ(fails({"mobile", "key", "home"}, {{"TOVAK_MOBILE_SERIAL", " env-9 "}}),
              R"(adb ["shell", "input", "keyevent", "3"] failed: error: device 'env-9' not found)");

    // adb present but not runnable.
    write_file(bin() / "adb", "not a program");
    const std::string err = fails({"mobile", "key", "home", "-s", "x"});
    EXPECT_EQ(err.rfind(R"(Failed to execute adb ["shell", "input", "keyevent", "3"]: )", 0), 0u) << err;
}

TEST_F(MobileCli, AdbIsFoundInTheLocalSdkFolder) {
    fs::remove(bin() / "adb");
    FakeAdb sdk(dir() / "local" / "Android" / "Sdk" / "platform-tools" / "adb.exe");
    sdk.answer({"-s", "p1", "shell", "input", "keyevent", "3"}, "");
    const Json r = ok({"mobile", "key", "home", "-s", "p1"}, {{"LOCALAPPDATA", (dir() / "local").string()}});
    EXPECT_EQ(r["keycode"], "3");
}

TEST_F(MobileCli, KeysAreNamedOrNumbered) {
    phone();
    const Json r = ok({"mobile", "key", " Enter "});
    EXPECT_EQ(r, (Json{{"elapsed_ms", r["elapsed_ms"]}, {"ok", true}, {"serial", "emu-1"}, {"key", " Enter "},
                       {"keycode", "66"}}));
    ok({"mobile", "key", "0026"});
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "input", "keyevent", "0026"}));
    EXPECT_EQ(fails({"mobile", "key", "F1"}),
              "Unsupported mobile key 'F1' (use home|back|recents|enter|del|power|wake|volup|voldown|tab|escape or "
              "numeric KEYCODE)");
}

TEST_F(MobileCli, UiDumpBindsRefsAndTapsUseThem) {
    phone();
    answer({"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"}, tovak::test::fixture_text("mobile", "ui_dump.xml"));
    answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
    const Json dump = ok({"mobile", "ui", "-i"});
    EXPECT_EQ(dump["serial"], "emu-1");
    ASSERT_EQ(dump["count"], 5);
    EXPECT_EQ(session()["mobile_refs"].size(), 5u);
    EXPECT_EQ(session()["mobile_refs"]["@m2"]["text"], "Wi-Fi");

    // By ref, any case of the "m".
    Json tap = ok({"mobile", "tap", "@M2"});
    EXPECT_EQ(tap["x"], 540);
    EXPECT_EQ(tap["y"], 450);
    EXPECT_EQ(tap["app_key"], "mobile_com.android.settings");
    EXPECT_EQ(tap["cache_hit"], false);
    EXPECT_EQ(tap["matched"]["ref"], "@m2");
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "input", "tap", "540", "450"}));
    EXPECT_EQ(fails({"mobile", "tap", "@M9"}),
              "Mobile ref '@m9' not found in session. Run `tovak mobile ui --json` first.");

    // By point: one run, nothing else read.
    const size_t before = calls().size();
    tap = ok({"mobile", "click", " -5 , 10 ", "-s", "emu-1"});
    EXPECT_EQ(tap, (Json{{"elapsed_ms", tap["elapsed_ms"]}, {"ok", true}, {"serial", "emu-1"}, {"target", " -5 , 10 "},
                         {"x", -5}, {"y", 10}, {"cache_hit", false}}));
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"-s", "emu-1", "shell", "input", "tap", "-5", "10"}));

    // By text: the tap by ref learnt these words; forgotten, a fresh full dump
    // replaces the refs and the exact match wins.
    EXPECT_EQ(ok({"mobile", "tap", "wi-fi"})["cache_hit"], true);
    fs::remove(home() / ".tovak" / "knowledge.json");
    tap = ok({"mobile", "tap", "wi-fi"});
    EXPECT_EQ(tap["matched"]["text"], "Wi-Fi");
    EXPECT_EQ(session()["mobile_refs"].size(), 5u);  // the listing's refs, not the tap's dump
    tap = ok({"mobile", "tap", "ok_BUTTON"});
    EXPECT_EQ(tap["matched"]["desc"], "Confirm");
    EXPECT_EQ(tap["x"], 200);
    EXPECT_EQ(tap["y"], 960);
    EXPECT_EQ(fails({"mobile", "tap", "Bluetooth"}), "No mobile UI element matched 'Bluetooth'");
}

// One node of a screen's UI dump: its text, whether it takes taps, its bounds.
struct ScreenNode {
    std::string text;
    bool clickable;
    std::string bounds;
};

std::string screen_xml(const std::vector<ScreenNode>& nodes) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">";
    for (const auto& n : nodes)
        xml += "<node text=\"" + n.text + "\" resource-id=\"\" class=\"android.widget.Button\" content-desc=\"\" clickable=\"" +
               (n.clickable ? "true" : "false") + "\" bounds=\"" + n.bounds + "\" />";
    return xml + "</hierarchy>";
}

// Reading the screen to find a tap's own target leaves the listed refs alone:
// the next `@m2` still names the element the listing showed, in a batch too.
TEST_F(MobileCli, TapsByWordsKeepTheListedRefs) {
    phone();
    // A title and two buttons: `mobile ui -i` lists the buttons only.
    answer({"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"},
           screen_xml({{"Settings", false, "[0,0][1080,100]"},
                       {"Keep account", true, "[0,1000][1080,1100]"},
                       {"Erase account", true, "[0,2000][1080,2100]"}}));
    answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"}, "");
    const Json listed = ok({"mobile", "ui", "-i"});
    ASSERT_EQ(listed["count"], 2);
    EXPECT_EQ(listed["elements"][1]["text"], "Erase account");
    const Json refs = session()["mobile_refs"];

    const Json by_words = ok({"mobile", "tap", "Settings"});
    EXPECT_EQ(by_words["matched"]["text"], "Settings");
    EXPECT_FALSE(by_words["matched"].contains("ref")) << "a number of that read names nothing stored";
    EXPECT_EQ(session()["mobile_refs"], refs);
    Json tap = ok({"mobile", "tap", "@m2"});
    EXPECT_EQ(tap["matched"]["text"], "Erase account");
    EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "540", "2050"}));

    const Json batch = ok({"mobile", "batch", "--steps",
                           R"([{"action":"tap","target":"Keep account"},{"action":"tap","target":"@m2"}])"});
    EXPECT_EQ(batch["results"][1]["result"]["matched"]["text"], "Erase account");
    EXPECT_EQ(session()["mobile_refs"], refs);
}

// Refs hold the phone they were read from: another phone has other things at
// their points, so it is neither tapped nor typed into, and nothing is learnt.
TEST_F(MobileCli, RefsOfAnotherPhoneAreRefused) {
    for (const std::string serial : {"phone-a", "phone-b"}) {
        answer({"-s", serial, "shell", "wm", "size"}, "Physical size: 1080x2400\n");
        answer({"-s", serial, "exec-out", "uiautomator", "dump", "/dev/tty"}, tovak::test::fixture_text("mobile", "ui_dump.xml"));
        answer({"-s", serial, "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
        adb().answer_prefix({"-s", serial, "shell", "input"});
    }
    answer({"devices"}, "List of devices attached\nphone-a\tdevice\nphone-b\tdevice\n");
    ok({"mobile", "ui", "-i", "-s", "phone-b"});
    const std::string refused =
        "Reference '@m2' was read from phone 'phone-b', not 'phone-a': run `tovak mobile ui` again; nothing was tapped";
    const size_t before = calls().size();
    EXPECT_EQ(fails({"mobile", "type", "secret", "--target", "@m2", "--enter", "-s", "phone-a"}), refused);
    EXPECT_EQ(fails({"mobile", "tap", "@M2", "-s", "phone-a"}), refused);
    const std::vector<AdbCall> made = calls();
    for (size_t i = before; i < made.size(); ++i) EXPECT_TRUE(made[i].size() < 4 || made[i][3] != "input");
    EXPECT_FALSE(fs::exists(knowledge_file()));

    // The phone they were read from, here the remembered one, is tapped as before.
    const Json tap = ok({"mobile", "tap", "@m2"});
    EXPECT_EQ(tap["serial"], "phone-b");
    EXPECT_EQ(tap["matched"]["text"], "Wi-Fi");
    EXPECT_FALSE(tap["matched"].contains("serial"));
    EXPECT_TRUE(called({"-s", "phone-b", "shell", "input", "tap", "540", "450"}));
}

TEST_F(MobileCli, UiDumpFallsBackToAFileOnThePhone) {
    phone();
    answer({"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"}, "", 1, "error: closed");
    answer({"-s", "emu-1", "shell", "uiautomator", "dump", "/data/local/tmp/tovak_ui.xml"},
           "UI hierchary dumped to: /data/local/tmp/tovak_ui.xml\n");
    answer({"-s", "emu-1", "shell", "cat", "/data/local/tmp/tovak_ui.xml"}, tovak::test::fixture_text("mobile", "ui_dump.xml"));
    answer({"-s", "emu-1", "shell", "rm", "-f", "/data/local/tmp/tovak_ui.xml"}, "", 1, "rm: denied");
    const Json dump = ok({"mobile", "ui", "--max-elements", "2"});
    EXPECT_EQ(dump["count"], 2);
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "uiautomator", "dump", "/data/local/tmp/tovak_ui.xml"}));

    answer({"-s", "emu-2", "exec-out", "uiautomator", "dump", "/dev/tty"}, "no xml here");
    answer({"-s", "emu-2", "shell", "uiautomator", "dump", "/data/local/tmp/tovak_ui.xml"}, "", 1, "ERROR: null root");
    EXPECT_EQ(fails({"mobile", "ui", "-s", "emu-2"}),
              R"(adb ["shell", "uiautomator", "dump", "/data/local/tmp/tovak_ui.xml"] failed: ERROR: null root)");
    EXPECT_EQ(session()["mobile_serial"], "emu-1");  // untouched by the failed dump
}

// A dump that is no view hierarchy (the phone's uiautomator could not read the
// screen, or the dump was empty or cut short, while adb exited with 0) fails
// with what adb printed; the refs of the last good listing stay, and a tap by
// words says why it found nothing.
TEST_F(MobileCli, DumpsThatAreNoHierarchyAreErrorsAndKeepTheRefs) {
    phone();
    answer({"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"}, tovak::test::fixture_text("mobile", "ui_dump.xml"));
    answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
    ASSERT_EQ(ok({"mobile", "ui"})["serial"], "emu-1");
    const Json refs = session()["mobile_refs"];
    ASSERT_FALSE(refs.empty());

    const std::string cut = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
                            "<node text=\"Half\" clickable=\"true\" bounds=\"[0,0][100,100]\" />";
    struct Case {
        std::string serial;
        std::string streamed;  // what `exec-out uiautomator dump /dev/tty` printed
        std::string dumped;    // what `shell uiautomator dump <file>` printed
        std::string file;      // what `shell cat <file>` printed
        std::string error;
    };
    const std::vector<Case> cases = {
        {"idle", "ERROR: could not get idle state.\n", "ERROR: could not get idle state.\n", "<stale/>",
         "The phone's UI dump failed: ERROR: could not get idle state."},
        {"null-root", "ERROR: null root node returned by UiTestAutomationBridge.\r\n",
         "ERROR: null root node returned by UiTestAutomationBridge.\r\n", "",
         "The phone's UI dump failed: ERROR: null root node returned by UiTestAutomationBridge."},
        {"empty", "", "UI hierchary dumped to: /data/local/tmp/tovak_ui.xml\n", "",
         "The phone's UI dump gave no view hierarchy: the dump was empty"},
        {"cut", cut, "UI hierchary dumped to: /data/local/tmp/tovak_ui.xml\n", cut,
         "The phone's UI dump gave no view hierarchy: the dump was cut short (no closing </hierarchy>)"},
        // An older adb exits with 0 whatever the phone's command did.
        {"no-file", "", "UI hierchary dumped to: /data/local/tmp/tovak_ui.xml\n",
         "cat: /data/local/tmp/tovak_ui.xml: No such file or directory\n",
         "The phone's UI dump gave no view hierarchy: cat: /data/local/tmp/tovak_ui.xml: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        answer({"-s", c.serial, "exec-out", "uiautomator", "dump", "/dev/tty"}, c.streamed);
        answer({"-s", c.serial, "shell", "uiautomator", "dump", "/data/local/tmp/tovak_ui.xml"}, c.dumped);
        answer({"-s", c.serial, "shell", "cat", "/data/local/tmp/tovak_ui.xml"}, c.file);
        answer({"-s", c.serial, "shell", "rm", "-f", "/data/local/tmp/tovak_ui.xml"}, "");
        answer({"-s", c.serial, "shell", "wm", "size"}, "Physical size: 1080x2400\n");
        answer({"-s", c.serial, "shell", "dumpsys", "activity", "activities"}, "");
        EXPECT_EQ(fails({"mobile", "ui", "-s", c.serial}), c.error);
        EXPECT_EQ(session()["mobile_refs"], refs);
        EXPECT_EQ(session()["mobile_serial"], "emu-1");
        EXPECT_EQ(fails({"mobile", "tap", "Half", "-s", c.serial}), c.error);
    }
    // The phone's own error is believed: an older screen's file is not read.
    EXPECT_FALSE(called({"-s", "idle", "shell", "cat", "/data/local/tmp/tovak_ui.xml"}));
    EXPECT_EQ(ok({"mobile", "tap", "@m2"})["matched"]["text"], "Wi-Fi");
}

TEST_F(MobileCli, TypingEscapesTextForThePhoneShell) {
    phone();
    Json r = ok({"mobile", "type", "it's 5 $; rm -rf /"});
    EXPECT_EQ(r["method"], "adb_input_text");
    EXPECT_EQ(r["chars"], 18);
    EXPECT_EQ(r["tapped"], nullptr);
    // The phone's shell hands `input` one word; `input` itself reads %s as a space.
    EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "text", "it's%s5%s$;%srm%s-rf%s/"}));

    size_t before = calls().size();
    r = ok({"mobile", "type", "x\r\ny", "--enter", "--clear", "-s", "emu-1"});
    EXPECT_EQ(r["clear"], true);
    auto all = calls();
    const std::vector<AdbCall> expected{{"-s", "emu-1", "shell", "input", "keycombination", "113", "29"},
                                        {"-s", "emu-1", "shell", "input", "keyevent", "67"},
                                        {"-s", "emu-1", "shell", "input", "text", "x"},
                                        {"-s", "emu-1", "shell", "input", "keyevent", "66"},
                                        {"-s", "emu-1", "shell", "input", "text", "y"},
                                        {"-s", "emu-1", "shell", "input", "keyevent", "66"}};
    EXPECT_EQ(std::vector<AdbCall>(all.begin() + before, all.end()), expected);

    // A phone without the select-all chord: the text would join what the field
    // holds, so nothing is typed.
    before = calls().size();
    answer({"-s", "emu-1", "shell", "input", "keycombination", "113", "29"}, "", 1, "Unknown command");
    EXPECT_EQ(fails({"mobile", "type", "new", "--clear", "-s", "emu-1"}),
              R"(Could not clear the field (select all), so nothing was typed: adb ["shell", "input", )"
              R"("keycombination", "113", "29"] failed: Unknown command)");
    all = calls();
    EXPECT_EQ(std::vector<AdbCall>(all.begin() + before, all.end()),
              (std::vector<AdbCall>{{"-s", "emu-1", "shell", "input", "keycombination", "113", "29"}}));
}

// A target with nothing in it would match the first element of any screen.
TEST_F(MobileCli, BlankTapTargetsAreRefused) {
    phone();
    for (const char* target : {"", "   ", "\t"}) {
        EXPECT_EQ(fails({"mobile", "tap", target}),
                  "Tap target must not be empty (use x,y, an @mN ref or the visible text to tap)");
        EXPECT_EQ(fails({"mobile", "type", "hello", "--target", target}),
                  "Tap target must not be empty (use x,y, an @mN ref or the visible text to tap)");
    }
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":"tap","target":" "}])"}),
              "Tap target must not be empty (use x,y, an @mN ref or the visible text to tap)");
    for (const auto& c : calls()) EXPECT_TRUE(c.size() < 4 || c[3] != "input") << "nothing tapped or typed";
    EXPECT_EQ(adb().typed(), "");
}

// What reaches the phone's field is the text as given: the phone's `input text`
// reads "%s" as a space, so a "%s" the user typed must not reach it in one piece.
TEST_F(MobileCli, TypedTextArrivesAsWritten) {
    phone();
    const char* texts[] = {"100%sure", "%s", "a %s b", "50% off", "%%s%", "%s%s", "it's 5 $; rm -rf /", "x%\ny%s"};
    for (const char* text : texts) {
        const std::string before = adb().typed();
        ok({"mobile", "type", text});
        EXPECT_EQ(adb().typed().substr(before.size()), text);
    }
}

// The two commands that once ran the rest of a package name as commands of their own.
TEST_F(MobileCli, PackageNamesCannotRunCommandsOnThePhone) {
    phone();
    adb().answer_prefix({"-s", "emu-1", "shell", "am", "force-stop"});
    adb().answer_prefix({"-s", "emu-1", "shell", "pm", "path"}, "package:/data/app/base.apk\n");
    adb().answer_prefix({"-s", "emu-1", "shell", "monkey"});
    EXPECT_EQ(ok({"mobile", "app", "stop", "com.x; touch /sdcard/pwned"})["stopped"], "com.x; touch /sdcard/pwned");
    EXPECT_EQ(ok({"mobile", "app", "open", "com.x;reboot"})["package"], "com.x;reboot");
    for (const auto& c : calls()) {
        for (const auto& word : c) EXPECT_TRUE(word != "touch" && word != "reboot") << joined(c);
    }
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "am", "force-stop", "com.x; touch /sdcard/pwned"}));
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "monkey", "-p", "com.x;reboot", "-c",
                        "android.intent.category.LAUNCHER", "1"}));

    // An APK path that looks like an option of adb's own is passed as a path.
    answer({"-s", "emu-1", "install", "-r", "./-d.apk"}, "Success\n");
    EXPECT_EQ(ok({"mobile", "app", "install", "--", "-d.apk"})["apk"], "-d.apk");
    // A text with a NUL (from a batch) is refused rather than cut short.
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":"type","text":"ab\u0000; reboot"}])"}),
              R"(Failed to execute adb ["shell", "input", "text", "ab\\\0\\;%sreboot"]: an argument holds a NUL character)");
}

// Text beyond ASCII goes whole through the input-method broadcast, which only
// ADBKeyboard takes, and only as the active keyboard: the phone's setting is
// read before anything is tapped, cleared or typed.
TEST_F(MobileCli, UnicodeTextNeedsAnInputMethodThatTakesTheBroadcast) {
    phone();
    const std::string text = "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94";  // five Korean syllables
    const AdbCall ime{"-s", "emu-1", "shell", "settings", "get", "secure", "default_input_method"};
    const AdbCall broadcast{"-s", "emu-1", "shell", "am", "broadcast", "-a", "ADB_INPUT_TEXT", "--es", "msg", text};
    const std::string refused =
        "Android `input text` only accepts ASCII natively. For Korean/Unicode input without extra apps, use "
        "ASCII/URLs or install ADBKeyboard.";
    const std::string adb_keyboard = "com.android.adbkeyboard/.AdbIME\r\n";
    struct Case {
        std::string keyboard;
        std::string output;
        int code;
        std::string error;  // empty: typed
    };
    const std::vector<Case> cases{
        {adb_keyboard,
         "Broadcasting: Intent { act=ADB_INPUT_TEXT flg=0x400000 (has extras) }\nBroadcast completed: result=0\n", 0,
         ""},
        {adb_keyboard, "Broadcast completed: result=0, data=\"ok\"\r\n", 0, ""},
        {adb_keyboard,
         "Broadcasting: Intent { act=ADB_INPUT_TEXT flg=0x400000 (has extras) }\nBroadcast completed: result=-1\n", 0,
         refused + " (no input method took the ADB_INPUT_TEXT broadcast: result=-1)"},
        {adb_keyboard, "Broadcasting: Intent { act=ADB_INPUT_TEXT flg=0x400000 (has extras) }\n", 0,
         refused + " (the phone reported no completed ADB_INPUT_TEXT broadcast)"},
        {adb_keyboard, "result=0\n", 0, refused + " (the phone reported no completed ADB_INPUT_TEXT broadcast)"},
        {adb_keyboard, "Broadcast completed: result=0\n", 255, refused},
        {adb_keyboard, "Broadcast completed: result=05x\n", 0,
         refused + " (the phone reported no completed ADB_INPUT_TEXT broadcast)"},
    };
    for (const auto& c : cases) {
        answer(ime, c.keyboard, 0, "", true);
        answer(broadcast, c.output, c.code, "", true);
        if (c.error.empty()) {
            const Json r = ok({"mobile", "type", text, "--enter"});
            EXPECT_EQ(r["method"], "adb_broadcast") << c.output;
            EXPECT_EQ(r["chars"], 5);
            EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "keyevent", "66"}));
        } else {
            EXPECT_EQ(fails({"mobile", "type", text, "--enter"}), c.error) << c.output;
            EXPECT_EQ(calls().back(), broadcast) << "no Enter after a text that was not taken";
        }
    }

    // Another keyboard in use, or none that can be read: the broadcast would
    // complete with result 0 and nothing typed. Nothing is tapped or cleared.
    write_session_refs({{"@m4", {{"ref", "@m4"}, {"text", "Name"}, {"rect", {{"center_x", 10}, {"center_y", 20}}}}}});
    const struct {
        std::string keyboard;
        int code;
        std::string error;
    } other[] = {
        {"com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME\n", 0,
         refused + " (the active input method is 'com.google.android.inputmethod.latin/"
                   "com.android.inputmethod.latin.LatinIME', not ADBKeyboard: nothing was typed)"},
        {"", 1, refused + " (the active input method could not be read)"},
    };
    for (const auto& c : other) {
        answer(ime, c.keyboard, c.code, "", true);
        answer(broadcast, "Broadcast completed: result=0\n", 0, "", true);
        const size_t before = calls().size();
        const std::string error = fails({"mobile", "type", text, "--target", "@m4", "--clear", "--enter"});
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        const std::vector<AdbCall> made = calls();
        ASSERT_GE(made.size(), before);
        EXPECT_EQ(std::vector<AdbCall>(made.begin() + before, made.end()), (std::vector<AdbCall>{{"devices"}, ime}));
    }
}

TEST_F(MobileCli, TypingIntoATargetTapsItFirst) {
    phone();
    write_session_refs({{"@m4", {{"ref", "@m4"}, {"text", "Name"}, {"rect", {{"center_x", 10}, {"center_y", 20}}}}}});
    const Json r = ok({"mobile", "type", "hi", "--target", "@m4"});
    EXPECT_EQ(r["tapped"]["x"], 10);
    EXPECT_EQ(fails({"mobile", "type", "hi", "--target", "@m5"}),
              "Mobile ref '@m5' not found in session. Run `tovak mobile ui --json` first.");
    size_t texts = 0;
    for (const auto& c : calls()) texts += c.size() > 4 && c[4] == "text";
    EXPECT_EQ(texts, 1u);  // nothing typed after the failed tap
}

TEST_F(MobileCli, SwipeAndScroll) {
    phone();
    Json r = ok({"mobile", "swipe", "100", "200", "300", "400"});
    EXPECT_EQ(r["from"], (Json{{"x", 100}, {"y", 200}}));
    EXPECT_EQ(r["to"], (Json{{"x", 300}, {"y", 400}}));
    EXPECT_EQ(r["duration_ms"], 300);
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "input", "swipe", "100", "200", "300", "400", "300"}));
    ok({"mobile", "swipe", "1", "2", "3", "4", "--duration-ms", "10"});
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "input", "swipe", "1", "2", "3", "4", "10"}));

    answer({"-s", "emu-3", "shell", "wm", "size"}, "", 1, "error");
    adb().answer_prefix({"-s", "emu-3", "shell", "input"});
    r = ok({"mobile", "scroll", " Down ", "-s", "emu-3"});
    EXPECT_EQ(r["from"], (Json{{"x", 540}, {"y", 1680}}));
    EXPECT_EQ(r["duration_ms"], 550);
    EXPECT_TRUE(called({"-s", "emu-3", "shell", "input", "swipe", "540", "1680", "540", "720", "550"}));
    EXPECT_EQ(fails({"mobile", "scroll", "Forward"}), "Unsupported scroll direction 'forward' (expected up|down|left|right)");
}

TEST_F(MobileCli, ScreenshotIsSavedFromThePngSignature) {
    phone();
    answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, "WARNING: linker: unused DT entry\n" + kImage, 0, "",
           true);
    answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, kImage);
    const std::string out = (dir() / "shots" / "new" / "phone.png").string();
    Json r = ok({"mobile", "screen", "-o", out});
    EXPECT_EQ(r["path"], out);
    EXPECT_EQ(r["bytes"], kImage.size());
    EXPECT_EQ(r["width"], 1080);
    EXPECT_EQ(read_file(out), kImage);

    // Without --output: the temporary folder.
    r = ok({"mobile", "screen"});
    const std::string path = r["path"];
    EXPECT_EQ(fs::path(path).parent_path(), tmp_dir());
    EXPECT_EQ(fs::path(path).filename().string().rfind("tovak_mobile_", 0), 0u);
    EXPECT_EQ(read_file(path), kImage);

    answer({"-s", "emu-9", "exec-out", "screencap", "-p"}, "", 1, "error: device offline");
    EXPECT_EQ(fails({"mobile", "screen", "-o", out, "-s", "emu-9"}),
              R"(adb ["exec-out", "screencap", "-p"] failed: error: device offline)");
}

// adb exits with 0 when the phone goes away in the middle of a capture: what
// arrived is no screenshot, and nothing is saved or read.
TEST_F(MobileCli, CutScreenCapturesAreErrors) {
    phone();
    struct Case {
        std::string output;
        std::string error;
    };
    const std::string cut = "The phone's screen capture ended early: adb [\"exec-out\", \"screencap\", \"-p\"] gave ";
    const Case cases[] = {
        {kImage.substr(0, kImage.size() - 12), cut + std::to_string(kImage.size() - 12) + " bytes of PNG without its end (did the phone disconnect?)"},
        {kImage.substr(0, 40), cut + "40 bytes of PNG without its end (did the phone disconnect?)"},
        {kImage.substr(0, 8), cut + "8 bytes of PNG without its end (did the phone disconnect?)"},
        {"error: closed\n",
         "The phone's screen capture is not a PNG image: adb [\"exec-out\", \"screencap\", \"-p\"] printed 'error: closed'"},
        {"", "The phone's screen capture is not a PNG image: adb [\"exec-out\", \"screencap\", \"-p\"] printed nothing"},
    };
    const std::string out = (dir() / "phone.png").string();
    write_file(out, "earlier shot");
    write_session_refs({{"@m1", {{"ref", "@m1"}, {"text", "Kept"}}}});
    for (const Case& c : cases) {
        answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, c.output, 0, "", true);
        EXPECT_EQ(fails({"mobile", "screen", "-o", out}), c.error);
        answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, c.output, 0, "", true);
        EXPECT_EQ(fails({"mobile", "ocr"}), c.error);
    }
    EXPECT_EQ(read_file(out), "earlier shot");
    EXPECT_TRUE(fs::is_empty(tmp_dir()));
    EXPECT_EQ(session()["mobile_refs"]["@m1"]["text"], "Kept");
}

// A phone or adb server that stops answering ends the command with the call it
// hung in, and the hung adb is ended; a quiet fallback never waits a second time.
TEST_F(MobileCli, HungAdbRunsAreEnded) {
    const EnvOverrides fast{{"TOVAK_ADB_TIMEOUT_MS", "2000"}};
    struct Case {
        std::vector<std::string> command;
        AdbCall hangs;
        std::string call_text;
    };
    const Case cases[] = {
        {{"mobile", "devices"}, {"devices", "-l"}, R"(["devices", "-l"])"},
        {{"mobile", "key", "home"}, {"devices"}, R"(["devices"])"},
        // The property query falls back to empty text when it fails, but not when it hangs.
        {{"mobile", "devices"}, {"-s", "emu-7", "shell", "getprop", "ro.product.manufacturer"},
         R"(["shell", "getprop", "ro.product.manufacturer"])"},
        // The streamed dump falls back to a file on the phone when it fails, not when it hangs.
        {{"mobile", "ui", "-s", "emu-7"}, {"-s", "emu-7", "exec-out", "uiautomator", "dump", "/dev/tty"},
         R"(["exec-out", "uiautomator", "dump", "/dev/tty"])"},
        {{"mobile", "screen", "-s", "emu-7"}, {"-s", "emu-7", "exec-out", "screencap", "-p"},
         R"(["exec-out", "screencap", "-p"])"},
        {{"mobile", "tap", "Wi-Fi", "-s", "emu-7"}, {"-s", "emu-7", "shell", "wm", "size"}, R"(["shell", "wm", "size"])"},
    };
    // Each case has a stand-in of its own, and they run side by side.
    std::vector<std::unique_ptr<FakeAdb>> stand_ins;
    std::vector<std::future<ProcessResult>> runs;
    for (const Case& c : cases) {
        stand_ins.push_back(std::make_unique<FakeAdb>(dir() / ("bin-" + std::to_string(&c - cases)) / "adb"));
        FakeAdb& phone_adb = *stand_ins.back();
        phone_adb.hang(c.hangs, "partial ");  // first, so that it answers before the cases below
        phone_adb.answer({"devices", "-l"}, "List of devices attached\nemu-7\tdevice\n");
        phone_adb.answer_prefix({"-s", "emu-7", "shell"}, "");
    }
    // Started once every stand-in is written: a script still open for writing
    // cannot be run.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> args{"-j"};
        args.insert(args.end(), cases[i].command.begin(), cases[i].command.end());
        const EnvOverrides env = merge_env({{"PATH", stand_ins[i]->program().parent_path().string()}}, fast);
        runs.push_back(std::async(std::launch::async, [this, args, env] { return run_tovak(args, {}, 30s, env); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ProcessResult r = runs[i].get();
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r).value("error", ""),
                  "adb " + c.call_text + " timed out after 2 s and was stopped (is the phone still connected and answering?)");
        const int pid = stand_ins[i]->hung_pid();
        ASSERT_GT(pid, 0) << c.call_text;
        EXPECT_NE(::kill(pid, 0), 0) << "the hung adb still runs";
        // Nothing after the hung call.
        EXPECT_EQ(stand_ins[i]->calls().back(), c.hangs);
    }
}

// The first run of real adb starts its server in the background with adb's own
// output: once adb has exited, the command takes what it printed and goes on,
// leaving the server running and holding nothing of the caller's.
TEST_F(MobileCli, AnAdbServerLeftRunningDoesNotHoldTheCommand) {
    adb().answer_starting_server({"devices", "-l"}, "List of devices attached\nemu-1\tunauthorized\n\n",
                                 "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    std::vector<std::string> argv{tovak_exe().string(), "-j", "mobile", "devices"};
    // Far beyond the test's own limit: waiting for the server would fail it.
    const EnvOverrides run_env = merge_env(env(), {{"PATH", bin().string()}, {"TOVAK_ADB_TIMEOUT_MS", "120000"}});
    const auto start = std::chrono::steady_clock::now();
    const ReadToEnd r = run_reading_to_end(argv, run_env, 5s, 30s, dir().string());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.result.exit_code, 0) << describe(r.result);
    const Json j = parse_output(r.result);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["devices"][0]["state"], "unauthorized");
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(r.pipe_ended) << "the caller's pipe was held " << r.after_exit.count() << " ms after tovak exited";
    ASSERT_TRUE(adb().server_started());
    EXPECT_TRUE(adb().stop_server(10s)) << "the server did not outlive the command";
}

// An adb that prints without end is ended, with what it started, once it
// passes the 64 MB bound, and the command fails naming it.
TEST_F(MobileCli, AdbPrintingWithoutEndIsEnded) {
    const fs::path flood = dir() / "flood" / "adb";
    const fs::path pids = dir() / "flood.pids";
    fs::create_directories(flood.parent_path());
    write_file(flood, "#!/bin/sh\necho $$ > '" + pids.string() + "'\n/bin/sleep 30 &\necho $! >> '" + pids.string() +
                          "'\nexec /usr/bin/yes\n");
    fs::permissions(flood, fs::perms::owner_all);
    const ProcessResult r = run_tovak({"-j", "mobile", "devices"}, {}, 30s, {{"PATH", flood.parent_path().string()}});
    EXPECT_EQ(r.exit_code, 1) << describe(r).substr(0, 2000);
    EXPECT_EQ(parse_output(r).value("error", ""),
              R"(Failed to execute adb ["devices", "-l"]: ')" + flood.string() +
                  "' printed more than 64 MB on standard output and was stopped; send its output to a file instead");
    const std::vector<std::string> started = split_lines(read_file(pids));
    ASSERT_EQ(started.size(), 2u);
    for (const std::string& pid : started) {
        const std::string stat = read_file("/proc/" + pid + "/stat");
        EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << pid << " of adb's tree still runs";
        if (!stat.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
}

// The linux build has no Windows OCR: the phone OCR reports the engine's error,
// leaves no screenshot behind and keeps the session's refs.
TEST_F(MobileCli, PhoneOcrReportsTheEngineError) {
    phone();
    answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, kImage);
    write_session_refs({{"@m1", {{"ref", "@m1"}, {"text", "Kept"}}}});
    EXPECT_EQ(fails({"mobile", "ocr", "--lang", "ko"}), "Windows OCR requires Windows");
    EXPECT_EQ(fails({"mobile", "ocr", "--scroll-all"}), "Windows OCR requires Windows");
    EXPECT_TRUE(fs::is_empty(tmp_dir()));
    EXPECT_EQ(session()["mobile_refs"]["@m1"]["text"], "Kept");

    answer({"-s", "emu-1", "shell", "dumpsys", "notification", "--noredact"}, tovak::test::fixture_text("mobile", "notifications.txt"));
    answer({"-s", "emu-1", "shell", "cmd", "statusbar", "expand-notifications"}, "");
    answer({"-s", "emu-1", "shell", "cmd", "statusbar", "collapse"}, "");
    EXPECT_EQ(fails({"mobile", "notif-open", "inbox"}), "Windows OCR requires Windows");
    // The shade it opened is closed again.
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "cmd", "statusbar", "expand-notifications"}));
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "cmd", "statusbar", "collapse"}));
    EXPECT_EQ(fails({"mobile", "open-notification", "  "}), "Query must not be empty for `mobile open-notification`");
}

TEST_F(MobileCli, BatchRunsStepsInOrderOnOnePhone) {
    phone();
    const Json r = ok({"mobile", "batch", "--steps",
                       R"([{"action":"KEY","key":"home"},{"action":"wait","ms":5},{"action":"swipe","x1":7,"y1":8},
                           {"action":"type","text":"a b","enter":"true"},{"action":"click","target":"1,2"}])"});
    EXPECT_EQ(r["serial"], "emu-1");
    ASSERT_EQ(r["completed_steps"], 5);
    EXPECT_EQ(r["results"][0]["action"], "key");
    EXPECT_EQ(r["results"][1], (Json{{"step", 1}, {"action", "wait"}, {"result", {{"slept_ms", 5}}}}));
    EXPECT_EQ(r["results"][4]["action"], "click");
    const auto all = calls();
    const std::vector<std::vector<std::string>> expected{
        {"devices"},
        {"-s", "emu-1", "shell", "input", "keyevent", "3"},
        {"-s", "emu-1", "shell", "input", "swipe", "7", "8", "0", "0", "400"},
        {"-s", "emu-1", "shell", "input", "text", "a%sb"},
        {"-s", "emu-1", "shell", "input", "tap", "1", "2"}};
    EXPECT_EQ(all, expected);  // one device choice; "true" as text presses no Enter

    EXPECT_EQ(ok({"mobile", "batch", "--steps", " [ ] "})["completed_steps"], 0);
    EXPECT_EQ(fails({"mobile", "batch", "--steps", "{}"}).rfind("Invalid --steps JSON array: ", 0), 0u);
    EXPECT_EQ(fails({"mobile", "batch", "--steps", "[1"}).rfind("Invalid --steps JSON array: ", 0), 0u);
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":1}])"}), "Step 0 missing 'action' field");
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":"key","key":"home"},{"action":"fling"}])"}),
              "Step 1 unsupported action 'fling' (use tap|type|key|scroll|swipe|sleep|ocr)");
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":"sleep","ms":1},{"action":"tap"}])"}),
              "Step 1 (tap) missing 'target'");
    answer({"-s", "emu-1", "exec-out", "screencap", "-p"}, kImage);
    EXPECT_EQ(fails({"mobile", "batch", "--steps", R"([{"action":"ocr"}])"}), "Windows OCR requires Windows");
}

TEST_F(MobileCli, NotificationsAreReadFromTheDump) {
    phone();
    answer({"-s", "emu-1", "shell", "dumpsys", "notification", "--noredact"}, "", 1, "Unknown option");
    answer({"-s", "emu-1", "shell", "dumpsys", "notification"}, tovak::test::fixture_text("mobile", "notifications.txt"));
    Json r = ok({"mobile", "notifications"});
    EXPECT_EQ(r["count"], 3);
    EXPECT_EQ(r["notifications"][0],
              (Json{{"package", "com.example.mail"}, {"title", "Inbox"}, {"text", "Meeting moved to noon"}}));
    r = ok({"mobile", "notifications", "--limit", "1"});
    EXPECT_EQ(r["count"], 1);

    // A newer phone's dump: texts in span classes, titles written as null.
    answer({"-s", "emu-3", "shell", "dumpsys", "notification", "--noredact"},
           tovak::test::fixture_text("mobile", "notifications_spans.txt"));
    r = ok({"mobile", "notifications", "-s", "emu-3"});
    ASSERT_EQ(r["count"], 3) << r.dump(2);
    EXPECT_EQ(r["notifications"][0], (Json{{"package", "com.google.android.apps.messaging"},
                                           {"title", "Bank"},
                                           {"text", "Your verification code is 4821"}}));
    EXPECT_EQ(r["notifications"][1]["title"], "");
    EXPECT_EQ(r["notifications"][2]["package"], "com.example.notes");

    answer({"-s", "emu-2", "shell", "dumpsys", "notification", "--noredact"}, "", 1, "first");
    answer({"-s", "emu-2", "shell", "dumpsys", "notification"}, "", 1, "second");
    EXPECT_EQ(fails({"mobile", "notifications", "-s", "emu-2"}),
              R"(adb ["shell", "dumpsys", "notification"] failed: second)");
}

TEST_F(MobileCli, AppManagement) {
    phone();
    answer({"-s", "emu-1", "shell", "pm", "list", "packages", "-3"}, "package:org.chatty\npackage:com.Example.Chat\n");
    answer({"-s", "emu-1", "shell", "pm", "list", "packages"},
           "package:android\npackage:com.android.settings\npackage:com.android.Settings.intelligence\n");
    Json r = ok({"mobile", "app", " LIST ", "Chat"});
    EXPECT_EQ(r["packages"], (Json{"com.Example.Chat", "org.chatty"}));
    r = ok({"mobile", "app", "list", "--all"});
    EXPECT_EQ(r["count"], 3);

    answer({"-s", "emu-1", "shell", "monkey", "-p", "com.android.settings", "-c", "android.intent.category.LAUNCHER",
            "1"},
           "  Events injected: 1\n");
    r = ok({"mobile", "app", "open", "Settings"});
    EXPECT_EQ(r["package"], "com.android.settings");
    EXPECT_EQ(r["output"], "Events injected: 1");
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "monkey", "-p", "com.android.settings", "-c",
                        "android.intent.category.LAUNCHER", "1"}));
    EXPECT_EQ(fails({"mobile", "app", "launch", "camera"}), "No installed Android package matched 'camera'");

    // A phone whose adb passes no exit status on reports a failed run with 0:
    // monkey's notice and the package manager's verdict are the failure.
    const struct {
        std::vector<std::string> args;
        AdbCall call;
        const char* out;
        const char* error;
    } unsaid[] = {
        {{"mobile", "app", "open", "com.gone"},
         {"-s", "emu-1", "shell", "monkey", "-p", "com.gone", "-c", "android.intent.category.LAUNCHER", "1"},
         "  bash arg: -p\n  bash arg: com.gone\n** No activities found to run, monkey aborted.\n",
         "The phone did not launch 'com.gone': ** No activities found to run, monkey aborted."},
        {{"mobile", "app", "install", "old.apk"},
         {"-s", "emu-1", "install", "-r", "old.apk"},
         "\tpkg: /data/local/tmp/old.apk\nFailure [INSTALL_FAILED_VERSION_DOWNGRADE]\n",
         R"(adb ["install", "-r", "old.apk"] failed: Failure [INSTALL_FAILED_VERSION_DOWNGRADE])"},
    };
    for (const auto& c : unsaid) {
        answer(c.call, c.out);
        EXPECT_EQ(fails(c.args), c.error);
    }
    EXPECT_FALSE(knowledge()["apps"].contains("mobile_com.gone"));

    // An unscripted call fails, as adb does for a command it does not know.
    EXPECT_EQ(fails({"mobile", "app", "current"}),
              R"(adb ["shell", "dumpsys", "activity", "activities"] failed: adb stand-in: unscripted call: [-s] [emu-1] )"
              "[shell] [dumpsys] [activity] [activities]");
    answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
    r = ok({"mobile", "app", "current"});
    EXPECT_EQ(r["resumed_activity"], "topResumedActivity=ActivityRecord{8f2a1c u0 com.android.settings/.Settings t23}");

    // force-stop is silent about names the phone does not know: the package
    // manager is asked first, and only a package it has is stopped.
    adb().answer_prefix({"-s", "emu-1", "shell", "am", "force-stop"});
    answer({"-s", "emu-1", "shell", "pm", "path", "com.x"}, "package:/data/app/~~a1/com.x-b2/base.apk\n");
    r = ok({"mobile", "app", "stop", "com.x"});
    EXPECT_EQ(r["stopped"], "com.x");
    EXPECT_TRUE(called({"-s", "emu-1", "shell", "am", "force-stop", "com.x"}));
    const struct {
        int code;
        const char* out;
        const char* err;
        std::string error;
    } unknown[] = {
        {1, "", "", "Package 'com.nope' is not installed on the phone; nothing was stopped"},
        {0, "\n", "", "Package 'com.nope' is not installed on the phone; nothing was stopped"},
        {1, "", "error: device offline\n", R"(adb ["shell", "pm", "path", "com.nope"] failed: error: device offline)"},
    };
    for (const auto& c : unknown) {
        answer({"-s", "emu-1", "shell", "pm", "path", "com.nope"}, c.out, c.code, c.err, true);
        EXPECT_EQ(fails({"mobile", "app", "stop", "com.nope"}), c.error);
    }
    EXPECT_FALSE(called({"-s", "emu-1", "shell", "am", "force-stop", "com.nope"}));
    answer({"-s", "emu-1", "install", "-r", "my app.apk"}, "Performing Streamed Install\nSuccess\n");
    r = ok({"mobile", "app", "install", "my app.apk"});
    EXPECT_EQ(r["output"], "Performing Streamed Install\nSuccess");

    EXPECT_EQ(fails({"mobile", "app", "stop"}), "Package name required for `mobile app stop`");
    EXPECT_EQ(fails({"mobile", "app", "open"}), "Package name or query required for `mobile app open`");
    EXPECT_EQ(fails({"mobile", "app", "install"}), "APK path required for `mobile app install`");
    EXPECT_EQ(fails({"mobile", "app", "Reboot"}),
              "Unsupported mobile app action 'reboot' (use list|current|open|stop|install)");
}

// Taps by words are remembered per app and screen size, and reused while their
// last use lies within seven days and the screen shows the words there.
TEST_F(MobileCli, TapsByTextAreRememberedForSevenDays) {
    for (const auto& [serial, size] : {std::pair<std::string, std::string>{"emu-1", "1080x2400"}, {"emu-2", "720x1600"}}) {
        answer({"-s", serial, "shell", "wm", "size"}, "Physical size: " + size + "\n");
        answer({"-s", serial, "exec-out", "uiautomator", "dump", "/dev/tty"}, tovak::test::fixture_text("mobile", "ui_dump.xml"));
        answer({"-s", serial, "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
        adb().answer_prefix({"-s", serial, "shell", "input", "tap"});
    }
    answer({"devices"}, "List of devices attached\nemu-1\tdevice\n");
    auto dumps = [&](const std::string& serial) {
        const AdbCall dump{"-s", serial, "exec-out", "uiautomator", "dump", "/dev/tty"};
        size_t n = 0;
        for (const auto& c : calls()) n += c == dump;
        return n;
    };
    auto coords = [&] { return knowledge()["apps"]["mobile_com.android.settings"]["cached_coords"]; };
    auto age_point = [&](const std::string& key, uint64_t age_ms, int32_t x) {
        nlohmann::ordered_json k = nlohmann::ordered_json::parse(read_file(knowledge_file()));
        auto& point = k["apps"]["mobile_com.android.settings"]["cached_coords"][key];
        point["updated_epoch_ms"] = point["updated_epoch_ms"].get<uint64_t>() - age_ms;
        point["x"] = x;
        write_file(knowledge_file(), k.dump(2));
    };
    constexpr uint64_t kDay = 86400000;

    Json tap = ok({"mobile", "tap", "Wi-Fi"});
    EXPECT_EQ(tap["cache_hit"], false);
    EXPECT_EQ(tap["app_key"], "mobile_com.android.settings");
    EXPECT_EQ(dumps("emu-1"), 1u);
    Json point = coords()["wi-fi@1080x2400"];
    EXPECT_EQ(point["x"], 540);
    EXPECT_EQ(point["y"], 450);
    EXPECT_EQ(point["hit_count"], 1);
    EXPECT_EQ(point["resolution"], "1080x2400");

    // The same words: the remembered point, checked against a fresh read, the session's refs left alone.
    const Json refs = session()["mobile_refs"];
    age_point("wi-fi@1080x2400", 7 * kDay - 60000, 540);
    tap = ok({"mobile", "tap", " WI-FI "});
    EXPECT_EQ(tap, (Json{{"elapsed_ms", tap["elapsed_ms"]}, {"ok", true}, {"serial", "emu-1"},
                         {"app_key", "mobile_com.android.settings"}, {"target", " WI-FI "}, {"x", 540}, {"y", 450},
                         {"cache_hit", true}, {"hit_count", 2}, {"matched", tap["matched"]}}));
    EXPECT_EQ(tap["matched"]["text"], "Wi-Fi");
    EXPECT_EQ(dumps("emu-1"), 2u);
    EXPECT_EQ(session()["mobile_refs"], refs);
    EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "540", "450"}));
    EXPECT_EQ(coords()["wi-fi@1080x2400"]["hit_count"], 2);

    // Another screen size is another key.
    tap = ok({"mobile", "tap", "Wi-Fi", "-s", "emu-2"});
    EXPECT_EQ(tap["cache_hit"], false);
    EXPECT_EQ(dumps("emu-2"), 1u);
    EXPECT_EQ(coords()["wi-fi@720x1600"]["hit_count"], 1);

    // Unused for more than seven days: a fresh dump, whose point replaces it and counts on.
    age_point("wi-fi@1080x2400", 7 * kDay + 60000, 7);
    tap = ok({"mobile", "tap", "wi-fi"});
    EXPECT_EQ(tap["cache_hit"], false);
    EXPECT_EQ(dumps("emu-1"), 3u);
    point = coords()["wi-fi@1080x2400"];
    EXPECT_EQ(point["x"], 540);
    EXPECT_EQ(point["hit_count"], 3);

    // A tap by ref learns under the element's text, else its description, else nothing.
    ok({"mobile", "ui"});  // refs of every element of the screen
    ok({"mobile", "tap", "@m6"});  // text "", description Confirm
    EXPECT_EQ(coords()["confirm@1080x2400"]["x"], 200);
    const size_t learnt = coords().size();
    ok({"mobile", "tap", "@m3"});  // an empty search field
    EXPECT_EQ(coords().size(), learnt);
    tap = ok({"mobile", "tap", "confirm"});
    EXPECT_EQ(tap["cache_hit"], true);
    EXPECT_EQ(tap["x"], 200);
}

// A remembered point is tapped only where the screen shows its words now: on
// another screen of the same app that point may hold something else.
TEST_F(MobileCli, RememberedPointsAreTappedOnlyWhereTheirWordsAre) {
    phone();
    answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"}, tovak::test::fixture_text("mobile", "activities.txt"));
    const AdbCall dump{"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"};
    auto show = [&](const std::vector<ScreenNode>& nodes) { answer(dump, screen_xml(nodes), 0, "", true); };
    auto taps = [&] {
        size_t n = 0;
        for (const auto& c : calls()) n += c.size() > 4 && c[4] == "tap";
        return n;
    };
    const ScreenNode send_button{"Send", true, "[800,2150][1000,2250]"};

    show({send_button});
    Json tap = ok({"mobile", "tap", "Send"});
    EXPECT_EQ(tap["x"], 900);
    EXPECT_EQ(tap["y"], 2200);
    EXPECT_EQ(tap["cache_hit"], false);

    // Another screen with "Delete all" at that point and no "Send": nothing is tapped.
    show({{"Delete all", true, "[800,2150][1000,2250]"}});
    EXPECT_EQ(fails({"mobile", "tap", "Send"}), "No mobile UI element matched 'Send'");
    EXPECT_EQ(taps(), 1u);

    // The compose screen again, with a "Send" title above the button: the
    // remembered point picks the button.
    show({{"Send", false, "[0,0][1080,100]"}, send_button});
    tap = ok({"mobile", "tap", "send"});
    EXPECT_EQ(tap["cache_hit"], true);
    EXPECT_EQ(tap["hit_count"], 2);
    EXPECT_EQ(tap["matched"]["rect"]["center_y"], 2200);
    EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "900", "2200"}));

    // The words elsewhere, the point showing other words: the words are tapped,
    // the result says the remembered point was passed over, and the new point is learnt.
    show({{"Send feedback", true, "[0,100][1080,200]"}, {"Delete all", true, "[800,2150][1000,2250]"}});
    tap = ok({"mobile", "tap", "Send"});
    EXPECT_EQ(tap["cache_hit"], false);
    EXPECT_EQ(tap["cache_stale"], true);
    EXPECT_EQ(calls().back(), (AdbCall{"-s", "emu-1", "shell", "input", "tap", "540", "150"}));
    const Json point = knowledge()["apps"]["mobile_com.android.settings"]["cached_coords"]["send@1080x2400"];
    EXPECT_EQ(point["y"], 150);
    EXPECT_EQ(point["hit_count"], 3);
}

// A launch notes the app and the screen size, keeping the app's other notes.
TEST_F(MobileCli, LaunchesAreNotedInTheKnowledgeStore) {
    phone();
    const AdbCall launch{"-s", "emu-1", "shell", "monkey", "-p", "com.example.app", "-c",
                         "android.intent.category.LAUNCHER", "1"};
    answer(launch, "Events injected: 1\n");
    ok({"mobile", "app", "open", "com.example.app"});
    Json entry = knowledge()["apps"]["mobile_com.example.app"];
    EXPECT_EQ(entry["app"], "mobile_com.example.app");
    EXPECT_EQ(entry["notes"],
              (Json{{"platform", "android"}, {"package", "com.example.app"}, {"last_resolution", "1080x2400"}}));
    EXPECT_GT(entry["updated_epoch_ms"].get<uint64_t>(), 0u);

    nlohmann::ordered_json k = nlohmann::ordered_json::parse(read_file(knowledge_file()));
    k["apps"]["mobile_com.example.app"]["notes"]["owner"] = "me";
    k["apps"]["mobile_com.example.app"]["notes"]["platform"] = "ios";
    write_file(knowledge_file(), k.dump(2));
    answer({"-s", "emu-2", "shell", "wm", "size"}, "Physical size: 720x1600\n");
    answer({"-s", "emu-2", "shell", "monkey", "-p", "com.example.app", "-c", "android.intent.category.LAUNCHER", "1"},
           "");
    ok({"mobile", "app", "launch", "com.example.app", "-s", "emu-2"});
    EXPECT_EQ(knowledge()["apps"]["mobile_com.example.app"]["notes"],
              (Json{{"owner", "me"}, {"platform", "android"}, {"package", "com.example.app"},
                    {"last_resolution", "720x1600"}}));

    // A failed launch writes nothing.
    const std::string before = read_file(knowledge_file());
    EXPECT_NE(fails({"mobile", "app", "open", "com.example.other"}), "");
    EXPECT_EQ(read_file(knowledge_file()), before);
}

TEST_F(MobileCli, ConnectPairAndWifiSwitch) {
    answer({"pair", "192.168.0.15:37000", "012345"}, "Successfully paired to 192.168.0.15:37000\n");
    answer({"connect", "192.168.0.15:5555"}, "Connected to 192.168.0.15:5555\n");
    Json r = ok({"mobile", "connect", "192.168.0.15:5555", "--pair-code", "012345", "--pair-address",
                 "192.168.0.15:37000"});
    EXPECT_EQ(r["paired"], "Successfully paired to 192.168.0.15:37000");
    EXPECT_EQ(r["connected"], true);
    EXPECT_EQ(session()["mobile_serial"], "192.168.0.15:5555");

    answer({"connect", "10.0.0.9:5555"}, "failed to connect to '10.0.0.9:5555': Connection refused\n");
    r = ok({"mobile", "connect", "10.0.0.9:5555"});
    EXPECT_EQ(r["paired"], nullptr);
    EXPECT_EQ(r["connected"], false);
    EXPECT_EQ(session()["mobile_serial"], "192.168.0.15:5555");

    phone("usb-1");
    answer({"-s", "usb-1", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"}, "inet 10.0.0.7/24 brd x\n");
    answer({"-s", "usb-1", "tcpip", "5556"}, "restarting in TCP mode port: 5556\n");
    answer({"connect", "10.0.0.7:5556"}, "connected to 10.0.0.7:5556\n");
    r = ok({"mobile", "wifi", "--port", "5556", "-s", "usb-1"});
    EXPECT_EQ(r["wireless_serial"], "10.0.0.7:5556");
    EXPECT_EQ(r["port"], 5556);
    EXPECT_EQ(r["tcpip_output"], "restarting in TCP mode port: 5556");
    EXPECT_EQ(r["connected"], true);
    EXPECT_EQ(session()["mobile_serial"], "10.0.0.7:5556");

    EXPECT_EQ(fails({"mobile", "wifi", "-s", "usb-2"}),
              "Could not detect Wi-Fi (wlan0) IP on device 'usb-2'. Make sure Wi-Fi is enabled.");
    EXPECT_FALSE(called({"-s", "usb-2", "tcpip", "5555"}));
}

}  // namespace
