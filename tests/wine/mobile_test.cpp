// `mobile` commands of tovak.exe under Wine against fixture_adb.exe, a stand-in
// adb found on the search path: the Windows command line to adb, the phone shell
// line that adb would build from it, UTF-8 text and raw screenshot bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "fake_adb.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"
#include "wine.h"

namespace fs = std::filesystem;
using namespace tovak::test;
using nlohmann::json;

namespace {

class WineMobile : public WineTest {
protected:
    void SetUp() override {
        WineTest::SetUp();
        adb_ = std::make_unique<FakeAdb>(dir() / "bin" / "adb.exe", fixture_exe("fixture_adb.exe"));
    }
    json ok(std::vector<std::string> args) {
        args.push_back("-j");
        const ProcessResult r = run_tovak(args, {}, 60s, {{"WINEPATH", to_wine_path(dir() / "bin")}});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    std::unique_ptr<FakeAdb> adb_;
};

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
    adb_->answer({"-s", "R58M1234", "shell", "am", "broadcast", "-a", "ADB_INPUT_TEXT", "--es", "msg", korean},
                 "Broadcasting: Intent { act=ADB_INPUT_TEXT flg=0x400000 (has extras) }\r\n"
                 "Broadcast completed: result=0\r\n");
    r = ok({"mobile", "type", korean});
    EXPECT_EQ(r["method"], "adb_broadcast");
    EXPECT_EQ(r["chars"], 12);

    // Screenshot bytes pass unchanged: line ends, NULs and the PNG signature's own CR LF.
    static const char kBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n\r\xff\x00";
    const std::string png(kBytes, sizeof kBytes - 1);
    adb_->answer({"-s", "R58M1234", "exec-out", "screencap", "-p"}, "WARNING: linker\r\n" + png);
    r = ok({"mobile", "screen", "-o", "shots\\phone.png"});
    EXPECT_EQ(r["bytes"], png.size());
    EXPECT_EQ(read_file(dir() / "shots" / "phone.png"), png);

    adb_->answer_prefix({"-s", "R58M1234", "shell", "am", "force-stop"});
    r = ok({"mobile", "app", "stop", "com.x; touch /sdcard/pwned"});
    EXPECT_EQ(adb_->calls().back(),
              (AdbCall{"-s", "R58M1234", "shell", "am", "force-stop", "com.x; touch /sdcard/pwned"}));
    for (const auto& c : adb_->calls()) EXPECT_TRUE(c.size() < 4 || c[3] != "touch") << joined(c);
}

}  // namespace
