// Pure parts of the system backend: the sc.exe listing parser, the argument
// lists given to the system tools, their quoting, and the small record builders.
#include <gtest/gtest.h>

#include <cmath>

#include "backend/autologon.h"
#include "backend/os_message.h"
#include "backend/screen.h"
#include "backend/services.h"
#include "backend/startup.h"
#include "backend/tools.h"
#include "support/cmdline.h"
#include "support/unicode.h"

namespace tovak::win32 {
namespace {

// What `sc.exe queryex state= all` prints on Windows (two services, CRLF lines).
const char* kScTwoServices =
    "\r\n"
    "SERVICE_NAME: AudioSrv\r\n"
    "DISPLAY_NAME: Windows Audio\r\n"
    "        TYPE               : 20  WIN32_SHARE_PROCESS\r\n"
    "        STATE              : 4  RUNNING\r\n"
    "                                (STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"
    "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
    "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
    "        CHECKPOINT         : 0x0\r\n"
    "        WAIT_HINT          : 0x0\r\n"
    "        PID                : 1234\r\n"
    "        FLAGS              :\r\n"
    "\r\n"
    "SERVICE_NAME: Spooler\r\n"
    "DISPLAY_NAME: Print Spooler\r\n"
    "        TYPE               : 110  WIN32_OWN_PROCESS  (interactive)\r\n"
    "        STATE              : 1  STOPPED\r\n"
    "        PID                : 0\r\n"
    "        FLAGS              :\r\n";

// System messages are read with their inserts left in ("%1"): they are filled
// with what the error was about, never shown as "%1".
TEST(SystemMessages, InsertsAreFilled) {
    struct Case {
        const char* message;
        const char* subject;
        const char* out;
    } cases[] = {
        {"Bad EXE format for %1.", "'C:\\x.txt'", "Bad EXE format for 'C:\\x.txt'."},
        {"%1 is not a valid Win32 application.", "the file", "the file is not a valid Win32 application."},
        {"Message 0x%1 not found in file %2.", "x", "Message 0xx not found in file x."},
        {"Insert %1!s! and %12 then %9", "A", "Insert A and A then A"},
        {"100%% done", "x", "100% done"},
        {"no inserts here", "x", "no inserts here"},
        {"a bare % sign, %0 and %", "x", "a bare % sign, %0 and %"},
        {"%1!unterminated", "Q", "Q!unterminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_message_inserts(c.message, c.subject), c.out) << c.message;
}

TEST(ScListing, ParsesServiceBlocks) {
    auto s = parse_sc_queryex(kScTwoServices);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "AudioSrv");
    EXPECT_EQ(s[0].display_name, "Windows Audio");
    EXPECT_EQ(s[0].status, "running");
    EXPECT_EQ(s[0].pid, 1234u);
    EXPECT_EQ(s[1].name, "Spooler");
    EXPECT_EQ(s[1].status, "stopped");
    EXPECT_EQ(s[1].pid, std::nullopt);  // PID 0 is no pid
    EXPECT_FALSE(s[0].start_type || s[0].binpath);

    Json j = services_to_json(s);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[1], Json({{"name", "Spooler"},
                          {"display_name", "Print Spooler"},
                          {"status", "stopped"},
                          {"start_type", nullptr},
                          {"pid", nullptr},
                          {"binpath", nullptr}}));
    EXPECT_EQ(j[0]["pid"], 1234);
}

TEST(ScListing, OddAndTruncatedOutputs) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::tuple<std::string, std::string, std::string, std::optional<uint32_t>>> want;
    } cases[] = {
        {"empty", "", {}},
        {"no service line", "[SC] EnumQueryServicesStatus:OpenService FAILED 5:\n\nAccess is denied.\n", {}},
        {"no display name", "SERVICE_NAME: a\nSTATE : 4 RUNNING\n", {{"a", "", "running", std::nullopt}}},
        {"truncated mid-block", "SERVICE_NAME: a\nDISPLAY_NAME: A\nSERVICE_NAME: b\n   STATE   : 2  START_PEN",
         {{"a", "A", "", std::nullopt}, {"b", "", "start_pen", std::nullopt}}},
        {"cut inside the name line", "SERVICE_NAME: abc", {{"abc", "", "", std::nullopt}}},
        {"prefix only is ignored", "SERVICE_NAME:\nSERVICE_NAME: \nDISPLAY_NAME:\n", {}},
        {"state of one word", "SERVICE_NAME: a\nSTATE : 4\n", {{"a", "", "", std::nullopt}}},
        {"state without colon", "SERVICE_NAME: a\nSTATE 4 RUNNING\n", {{"a", "", "", std::nullopt}}},
        {"odd pids", "SERVICE_NAME: a\nPID : +12\nSERVICE_NAME: b\nPID : 4294967296\nSERVICE_NAME: c\nPID : x\n"
                     "SERVICE_NAME: d\nPID: 4294967295\n",
         {{"a", "", "", 12u}, {"b", "", "", std::nullopt}, {"c", "", "", std::nullopt}, {"d", "", "", 4294967295u}}},
        {"prefixes are case-sensitive", "service_name: a\nSERVICE_NAME: b\nstate : 4 RUNNING\n",
         {{"b", "", "", std::nullopt}}},
        {"a later PID line replaces", "SERVICE_NAME: a\nPID : 5\nPID : 0\n", {{"a", "", "", std::nullopt}}},
        {"blank name keeps the earlier fields out", "SERVICE_NAME: x\nDISPLAY_NAME: X\n",
         {{"x", "X", "", std::nullopt}}},
        {"spaces around values", "  SERVICE_NAME:   spaced name  \n DISPLAY_NAME:  Shown  \n",
         {{"spaced name", "Shown", "", std::nullopt}}},
        {"invalid UTF-8 already replaced", utf8_lossy("SERVICE_NAME: s\xff\nDISPLAY_NAME: d\xc3\n"),
         {{"s\xEF\xBF\xBD", "d\xEF\xBF\xBD", "", std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto got = parse_sc_queryex(c.text);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, std::get<0>(c.want[i])) << c.name;
            EXPECT_EQ(got[i].display_name, std::get<1>(c.want[i])) << c.name;
            EXPECT_EQ(got[i].status, std::get<2>(c.want[i])) << c.name;
            EXPECT_EQ(got[i].pid, std::get<3>(c.want[i])) << c.name;
        }
    }
}

TEST(ScListing, Filters) {
    auto all = parse_sc_queryex(kScTwoServices);
    auto names = [](const std::vector<ServiceInfo>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(s.name);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(filter_services(all, std::nullopt, std::nullopt)), V({"AudioSrv", "Spooler"}));
    EXPECT_EQ(names(filter_services(all, std::string(""), std::string(""))), V({"AudioSrv", "Spooler"}));
    EXPECT_EQ(names(filter_services(all, std::string("SPOOL"), std::nullopt)), V({"Spooler"}));
    EXPECT_EQ(names(filter_services(all, std::string("print"), std::nullopt)), V({"Spooler"}));  // display name
    EXPECT_EQ(names(filter_services(all, std::nullopt, std::string("RUN"))), V({"AudioSrv"}));
    EXPECT_EQ(names(filter_services(all, std::string("audio"), std::string("stop"))), V());
}

TEST(ToolArguments, ListsForEachTool) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sc_query_args(), V({"queryex", "state=", "all"}));
    EXPECT_EQ(sc_control_args("start", "My Service"), V({"start", "My Service"}));
    EXPECT_EQ(sc_control_args("stop", "a\" & calc"), V({"stop", "a\" & calc"}));
    EXPECT_EQ(reboot_args(3), V({"/r", "/t", "3", "/f", "/c", "quillon resume reboot"}));
    EXPECT_EQ(reboot_args(4294967295u)[2], "4294967295");
    EXPECT_EQ(reboot_dry_run(3),
              Json({{"dry_run", true}, {"command", "shutdown.exe /r /t 3 /f /c quillon resume reboot"}, {"delay_sec", 3}}));
    EXPECT_EQ(reboot_dry_run(0)["command"], "shutdown.exe /r /t 0 /f /c quillon resume reboot");

    // The process command lines: the comment and names with blanks are one quoted
    // argument each; shell characters pass untouched (no shell is involved).
    EXPECT_EQ(cmdline::windows_command_line("C:\\Windows\\system32\\shutdown.exe", reboot_args(3)),
              "C:\\Windows\\system32\\shutdown.exe /r /t 3 /f /c \"quillon resume reboot\"");
    EXPECT_EQ(cmdline::windows_command_line("C:\\Windows\\system32\\sc.exe", sc_query_args()),
              "C:\\Windows\\system32\\sc.exe queryex state= all");
    EXPECT_EQ(cmdline::windows_command_line("C:\\Windows\\system32\\sc.exe", sc_control_args("stop", "My Svc & calc")),
              "C:\\Windows\\system32\\sc.exe stop \"My Svc & calc\"");
}

// The standard Windows rules for splitting a command line into arguments
// (those of CommandLineToArgvW for the arguments after the program).
std::vector<std::string> split_windows(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t bs = 0;
            while (i < line.size() && line[i] == '\\') ++bs, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(bs / 2, '\\');
                if (bs % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(bs, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(ToolArguments, QuotingRoundTrips) {
    struct Case {
        std::string arg, quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"quillon resume reboot", "\"quillon resume reboot\""},
        {"ends with \\", "\"ends with \\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
        {"no\\space\\", "no\\space\\"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"tab\there", "\"tab\there\""},
        {"&|<>^%", "&|<>^%"},  // no shell: nothing to escape
    };
    for (const auto& c : cases) EXPECT_EQ(cmdline::quote_windows_arg(c.arg), c.quoted) << c.arg;

    std::vector<std::string> args = {"stop", "", "a b", "x\\", "\\\\server\\\"share\"", "q\"\"q", "line\nbreak"};
    std::string line = cmdline::windows_command_line("C:\\Windows\\system32\\sc.exe", args);
    auto back = split_windows(line);
    ASSERT_EQ(back.size(), args.size() + 1);
    EXPECT_EQ(back[0], "C:\\Windows\\system32\\sc.exe");
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << i;
}

TEST(Autologon, StatusObject) {
    Json on = autologon_status_object(std::string("1"), std::string("bob"), std::string("HOST"), true,
                                      std::string("0"), std::string("1"));
    EXPECT_EQ(on, Json({{"platform", "windows"},
                        {"enabled", true},
                        {"auto_admin_logon", "1"},
                        {"default_username", "bob"},
                        {"default_domain", "HOST"},
                        {"default_password_set", true},
                        {"device_passwordless_build_version", "0"},
                        {"no_lock_screen", "1"}}));
    Json none = autologon_status_object(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
    EXPECT_EQ(none, Json({{"platform", "windows"},
                          {"enabled", false},
                          {"auto_admin_logon", "0"},
                          {"default_username", ""},
                          {"default_domain", ""},
                          {"default_password_set", false},
                          {"device_passwordless_build_version", nullptr},
                          {"no_lock_screen", nullptr}}));
    for (const char* text : {"1 ", "01", "true", "", "0"}) {
        Json j = autologon_status_object(std::string(text), std::nullopt, std::nullopt, false, std::nullopt,
                                         std::nullopt);
        EXPECT_FALSE(j["enabled"].get<bool>()) << text;
        EXPECT_EQ(j["auto_admin_logon"], text);
    }
}

TEST(Displays, ScaleAndJson) {
    struct Case {
        uint32_t dpi;
        double scale;
    } cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {100, 1.04}, {0, 0.0}, {97, 1.01}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(dpi_scale(c.dpi), c.scale) << c.dpi;

    DisplayInfo left{1, "\\\\.\\DISPLAY2", -1920, 0, 1920, 1080, 144, 1.5, false};
    Json j = displays_to_json({left});
    EXPECT_EQ(j, Json::array({{{"index", 1},
                               {"device", "\\\\.\\DISPLAY2"},
                               {"x", -1920},
                               {"y", 0},
                               {"width", 1920},
                               {"height", 1080},
                               {"dpi", 144},
                               {"scale", 1.5},
                               {"is_primary", false}}}));
    EXPECT_TRUE(j[0]["scale"].is_number_float());
    EXPECT_EQ(displays_to_json({}), Json::array());
}

TEST(SystemInfo, NumberAndNameForms) {
    EXPECT_EQ(gib_rounded(17179869184.0), Json(16.0));
    EXPECT_EQ(gib_rounded(17179869184.0 - 16777216.0), Json(15.98));
    EXPECT_EQ(gib_rounded(0.0), Json(0.0));
    EXPECT_TRUE(gib_rounded(INFINITY).is_null());
    EXPECT_TRUE(gib_rounded(NAN).is_null());

    using O = std::optional<std::string>;
    EXPECT_EQ(long_os_name(O("Windows 10 Pro"), O("22000")), "Windows 11 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10 Pro"), O("22631")), "Windows 11 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10 Pro"), O("19045")), "Windows 10 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10 Pro"), std::nullopt), "Windows 10 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10 Pro"), O("22000a")), "Windows 10 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10 Home Windows 10 Pro"), O("26100")), "Windows 11 Home Windows 11 Pro");
    EXPECT_EQ(long_os_name(O("Windows 10"), O("26100")), "Windows 10");  // no trailing blank: unchanged
    EXPECT_EQ(long_os_name(std::nullopt, O("26100")), "Windows");

    Rect r = make_rect(-1920, -5, 101, 3);
    EXPECT_EQ(r.center_x, -1870);
    EXPECT_EQ(r.center_y, -4);
}

TEST(Startup, EntriesJson) {
    std::vector<StartupEntry> e = {{"Tool", "C:\\t.exe --bg", "user", std::string("HKCU\\") + kRunKey}};
    EXPECT_EQ(startup_entries_to_json(e),
              Json::array({{{"name", "Tool"},
                            {"command", "C:\\t.exe --bg"},
                            {"scope", "user"},
                            {"location", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}}}));
    EXPECT_EQ(startup_entries_to_json({}), Json::array());
}

TEST(Utf8, LossyAndCounts) {
    // The count is the number of characters the repaired text holds.
    struct Case {
        std::string in, out;
        size_t chars;
    } cases[] = {
        {"", "", 0},
        {"plain", "plain", 5},
        {"h\xC3\xA9llo", "h\xC3\xA9llo", 5},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD", 2},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", 3},
        {"\xC3", "\xEF\xBF\xBD", 1},
        {"\xE2\x82", "\xEF\xBF\xBD", 1},             // truncated 3-byte sequence: one replacement
        {"\xE4\xBD", "\xEF\xBF\xBD", 1},
        {"\xE2\x82x", "\xEF\xBF\xBDx", 2},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // a surrogate: each byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},  // outside the BMP: one character
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(utf8_char_count(c.in), c.chars) << c.in;
    }
}

}  // namespace
}  // namespace tovak::win32
