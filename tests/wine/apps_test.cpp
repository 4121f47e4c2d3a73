// `app` commands of tovak.exe under Wine: the inventory from Uninstall keys written
// into the test prefix, registered uninstall commands, local and downloaded
// installers (fixture_console.exe standing in), and a stand-in winget.exe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <tuple>
#include <nlohmann/json.hpp>

#include "json_output.h"
#include "loopback_server.h"
#include "text.h"
#include "wine.h"

namespace fs = std::filesystem;
using namespace tovak::test;
using nlohmann::json;

namespace {

const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* kUninstall32 = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// UTF-16LE with a byte-order mark, as reg.exe import reads it.
std::string utf16_file(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += n;
        cps.push_back(cp);
    }
    for (char32_t cp : cps) {
        auto unit = [&](char16_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A .reg string value: backslashes and quotes escaped.
std::string reg_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

class WineApps : public WineTest {
protected:
    void TearDown() override {
        for (const auto& key : keys_) WineTest::run_wine("reg.exe", {"delete", key, "/f"});
        WineTest::TearDown();
    }

    std::string tag() const { return "TovakTest" + std::to_string(::getpid()); }

    // Imports the key blocks (full key path -> lines of values) into the registry.
    void import(const std::vector<std::pair<std::string, std::vector<std::string>>>& blocks) {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const auto& [key, values] : blocks) {
            text += "[" + key + "]\r\n";
            for (const auto& v : values) text += v + "\r\n";
            text += "\r\n";
            std::string short_key = key;
            short_key.replace(0, short_key.find('\\'), key.starts_with("HKEY_LOCAL_MACHINE") ? "HKLM" : "HKCU");
            keys_.push_back(short_key);
        }
        write_file(dir() / "apps.reg", utf16_file(text));
        auto r = WineTest::run_wine("reg.exe", {"import", to_wine_path(dir() / "apps.reg")});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
    }

    std::string console_copy(const std::string& name) {
        fs::path p = dir() / name;
        fs::create_directories(p.parent_path());
        fs::copy_file(fixture_exe("fixture_console.exe"), p, fs::copy_options::overwrite_existing);
        return to_wine_path(p);
    }

private:
    std::vector<std::string> keys_;
};

}  // namespace

TEST_F(WineApps, InventoryFromTheUninstallKeys) {
    const std::string t = tag();
    const std::string hklm = std::string("HKEY_LOCAL_MACHINE\\") + kUninstall + "\\";
    const std::string hklm32 = std::string("HKEY_LOCAL_MACHINE\\") + kUninstall32 + "\\";
    const std::string hkcu = std::string("HKEY_CURRENT_USER\\") + kUninstall + "\\";
    import({
        {hklm + t + "Alpha",
         {"\"DisplayName\"=" + reg_text(" " + t + " Alpha "), "\"DisplayVersion\"=\"1.0\"",
          "\"Publisher\"=\"Tovak Fixtures\"", "\"EstimatedSize\"=dword:00000400", "\"InstallDate\"=\"20241201\"",
          "\"UninstallString\"=" + reg_text("\"C:\\Program Files\\Alpha\\un.exe\" /x"),
          "\"QuietUninstallString\"=" + reg_text("C:\\Alpha\\un.exe /S")}},
        // The same program in the 32-bit view: listed once, from the 64-bit view.
        {hklm32 + t + "Alpha", {"\"DisplayName\"=" + reg_text(t + " alpha"), "\"DisplayVersion\"=\"1.0\""}},
        {hklm32 + t + "Beta",
         {"\"DisplayName\"=" + reg_text(t + " Beta \xC3\x84rger"), "\"DisplayVersion\"=\"2.0\"",
          "\"EstimatedSize\"=\"1024\"", "\"InstallLocation\"=" + reg_text("C:\\Beta")}},
        {hkcu + t + "Gamma", {"\"DisplayName\"=" + reg_text(t + " Gamma"), "\"SystemComponent\"=dword:00000001"}},
        {hkcu + t + "Delta",
         {"\"DisplayName\"=" + reg_text(t + " Delta"), "\"SystemComponent\"=\"1\"",
          "\"EstimatedSize\"=hex(b):00,04,00,00,00,00,00,00"}},
        {hkcu + t + "Blank", {"\"DisplayName\"=\"   \""}},
        {hkcu + "{" + t + "-0000-0000-0000-000000000000}", {"\"DisplayName\"=" + reg_text(t + " Zeta")}},
    });

    auto r = run_tovak({"app", "installed", "--query", t});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    ASSERT_EQ(j["count"], 4) << r.out;
    ASSERT_EQ(j["apps"].size(), 4u);
    json alpha = j["apps"][0];
    EXPECT_EQ(alpha["name"], t + " Alpha");
    EXPECT_EQ(alpha["key_name"], t + "Alpha");
    EXPECT_EQ(alpha["scope"], "HKLM_64");
    EXPECT_EQ(alpha["version"], "1.0");
    EXPECT_EQ(alpha["publisher"], "Tovak Fixtures");
    EXPECT_EQ(alpha["estimated_size_kb"], 1024);
    EXPECT_EQ(alpha["install_date"], "20241201");
    EXPECT_EQ(alpha["install_location"], "");
    EXPECT_EQ(alpha["uninstall_string"], "\"C:\\Program Files\\Alpha\\un.exe\" /x");
    EXPECT_EQ(alpha["quiet_uninstall_string"], "C:\\Alpha\\un.exe /S");
    json beta = j["apps"][1];
    EXPECT_EQ(beta["name"], t + " Beta \xC3\x84rger");
    EXPECT_EQ(beta["scope"], "HKLM_32");
    EXPECT_EQ(beta["estimated_size_kb"], nullptr);
    EXPECT_EQ(beta["install_location"], "C:\\Beta");
    // The current user's entries are reached again under HKEY_USERS: listed once, as HKCU.
    json delta = j["apps"][2];
    EXPECT_EQ(delta["name"], t + " Delta");
    EXPECT_EQ(delta["scope"], "HKCU");
    EXPECT_EQ(delta["estimated_size_kb"], nullptr);
    EXPECT_EQ(j["apps"][3]["name"], t + " Zeta");

    // The key name (a product code) matches too; the publisher filter ignores case.
    j = parse_output(run_tovak({"app", "installed", "--query", "{" + t + "-0000"}));
    ASSERT_EQ(j["count"], 1);
    EXPECT_EQ(j["apps"][0]["name"], t + " Zeta");
    j = parse_output(run_tovak({"app", "installed", "--query", t, "--publisher", "TOVAK fix"}));
    ASSERT_EQ(j["count"], 1);
    EXPECT_EQ(j["apps"][0]["name"], t + " Alpha");
}

TEST_F(WineApps, UninstallRunsTheRegisteredCommand) {
    const std::string t = tag();
    const std::string console = console_copy("un dir/uninstall.exe");
    const fs::path bad_ran = dir() / "bad-uninstaller-ran";
    const std::string hkcu = std::string("HKEY_CURRENT_USER\\") + kUninstall + "\\";
    import({
        {hkcu + t + "Quiet",
         {"\"DisplayName\"=" + reg_text(t + " Quiet App"),
          "\"QuietUninstallString\"=" + reg_text("\"" + console + "\" --echo-args removed quietly"),
          "\"UninstallString\"=" + reg_text("\"" + console + "\" --exit 9")}},
        // Sorts first and holds the target, but is not the program named.
        {hkcu + t + "Bad",
         {"\"DisplayName\"=" + reg_text("Bad " + t + " Quiet App"),
          "\"QuietUninstallString\"=" +
              reg_text("\"" + console + "\" --args-to \"" + to_wine_path(bad_ran) + "\" bad")}},
    });
    auto r = run_tovak({"app", "uninstall", t + " quiet app"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["mode"], "registry_uninstall");
    EXPECT_EQ(j["app"], t + " Quiet App");
    EXPECT_EQ(j["command"], console + " --echo-args removed quietly");
    EXPECT_EQ(j["result"]["returncode"], 0);
    EXPECT_EQ(j["result"]["stdout"], "removed\nquietly");
    EXPECT_FALSE(fs::exists(bad_ran));

    // Two programs hold the words and neither is named by them: nothing runs.
    r = run_tovak({"app", "uninstall", t + " quiet", "--json"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "'" + t + " quiet' matches 2 installed programs: 'Bad " + t +
                                            " Quiet App' (key '" + t + "Bad'), '" + t + " Quiet App' (key '" + t +
                                            "Quiet'). Give the exact display name or key name of the one to uninstall.");
    EXPECT_FALSE(fs::exists(bad_ran));
}

TEST_F(WineApps, LocalInstallerRunsWithSilentSwitchAndFolder) {
    const std::string setup = console_copy("dl/setup.exe");
    auto r = run_tovak({"app", "install", setup, "--json"});
    json j = parse_output(r);
    EXPECT_EQ(j["mode"], "local_installer");
    EXPECT_EQ(j["installer"], setup);
    EXPECT_EQ(j["args"], "/S");
    // The fixture refuses /S: the installer failed, and so does the command,
    // naming its code and what it said; its result is printed all the same.
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "setup.exe exited with code 2: fixture_console: unknown argument: /S");
    EXPECT_EQ(j["result"]["returncode"], 2);
    EXPECT_EQ(j["result"]["stderr"], "fixture_console: unknown argument: /S");
    // Run and reported by its resolved path, in the form users type.
    EXPECT_EQ(j["result"]["executable"], to_wine_path(fs::canonical(dir() / "dl/setup.exe"))) << j;

    // Interactive, with a folder: the raw tail ends in an unquoted /D=.
    r = run_tovak({"app", "install", setup, "--interactive", "--arg=--echo-args", "--arg", "a b", "--location",
                   "D:\\My Apps\\"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["args"], "--echo-args \"a b\" /D=D:\\My Apps");
    EXPECT_EQ(j["result"]["stdout"], "a b\n/D=D:\\My\nApps");
}

TEST_F(WineApps, DownloadedInstallerOverWinHttp) {
    std::string bytes = read_file(fixture_exe("fixture_console.exe"));
    write_file(dir() / "payload", bytes);
    auto sum = run_program({"sha256sum", (dir() / "payload").string()});
    ASSERT_EQ(sum.exit_code, 0) << describe(sum);
    const std::string digest = sum.out.substr(0, 64);

    LoopbackServer server;
    server.set("/get", {.status = 302, .body = "", .headers = {{"Location", "/dl/tool-setup.exe?token=1"}}});
    server.set("/dl/tool-setup.exe", {200, bytes, "application/octet-stream"});
    auto r = run_tovak({"app", "install", server.url("/get"), "--sha256", digest, "--interactive", "--arg=--echo-args",
                        "--arg", "downloaded"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["target"], server.url("/get"));
    std::string installer = j["installer"];
    EXPECT_TRUE(installer.size() > 3 && installer[1] == ':' && installer[2] == '\\') << installer;
    EXPECT_NE(installer.find("\\tovak_dl_"), std::string::npos) << installer;
    EXPECT_TRUE(installer.ends_with(".exe")) << installer;
    EXPECT_EQ(j["result"]["stdout"], "downloaded");
    ASSERT_GE(server.request_heads().size(), 2u);
    EXPECT_NE(server.request_heads()[0].find("User-Agent: tovak/2.0 (+"), std::string::npos) << server.request_heads()[0];

    // Names in UTF-8, raw or in the extended parameter, and no fragment sent.
    server.set("/utf8", {.body = bytes,
                        .content_type = "application/octet-stream",
                        .headers = {{"Content-Disposition", "attachment; filename=\"\xEC\x84\xA4\xEC\xB9\x98 caf\xC3\xA9.exe\""}}});
    server.set("/extended", {.body = bytes,
                            .content_type = "application/octet-stream",
                            .headers = {{"Content-Disposition",
                                         "attachment; filename=\"naive.exe\"; filename*=UTF-8''na%C3%AFve.exe"}}});
    for (const auto& [path, name] : {std::pair{"/utf8#top", "\xEC\x84\xA4\xEC\xB9\x98 caf\xC3\xA9.exe"},
                                     std::pair{"/extended?x=1#top", "na\xC3\xAFve.exe"}}) {
        r = run_tovak({"app", "install", server.url(path), "--sha256", digest, "--interactive", "--arg=--echo-args",
                       "--arg", "ran"});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        j = parse_output(r);
        EXPECT_TRUE(j["installer"].get<std::string>().ends_with(std::string("\\") + name)) << j["installer"];
        EXPECT_EQ(j["result"]["stdout"], "ran") << path;
    }
    const auto requests = server.requests();
    EXPECT_EQ(requests[requests.size() - 2], "GET /utf8");
    EXPECT_EQ(requests.back(), "GET /extended?x=1");

    r = run_tovak({"app", "install", server.url("/dl/tool-setup.exe"), "--sha256", std::string(64, '0'), "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"], "Installer SHA-256 mismatch for " + server.url("/dl/tool-setup.exe") +
                                            ": expected=" + std::string(64, '0') + " actual=" + digest);
    r = run_tovak({"app", "install", server.url("/nothing.exe"), "--sha256", digest, "--json"});
    EXPECT_EQ(parse_output(r)["error"],
              "Failed to download installer from '" + server.url("/nothing.exe") + "': HTTP status 404");
}

TEST_F(WineApps, StandInWingetOnTheSearchPath) {
    // Wine sets LOCALAPPDATA from the prefix; WINEPATH adds folders to PATH.
    console_copy("bin/winget.exe");
    const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}};
    auto r = run_tovak({"app", "update", "Some.Package", "--json"}, {}, 60s, env);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["mode"], "winget_upgrade");
    EXPECT_EQ(j["error"], "winget.exe exited with code 2: fixture_console: unknown argument: upgrade");
    std::string exe = j["result"]["executable"];
    for (char& c : exe) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string expected = to_wine_path(dir() / "bin" / "winget.exe");
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(exe, expected);
    EXPECT_EQ(j["result"]["stderr"], "fixture_console: unknown argument: upgrade");

    // A search that failed without a table is no empty answer.
    r = run_tovak({"app", "search", "chrome", "--json"}, {}, 60s, env);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "winget search exited with code 2: fixture_console: unknown argument: search");

    r = run_tovak({"app", "upgrades", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"], "winget.exe not found on PATH or in WindowsApps");
}

// The exit codes of winget and of installers under Windows: 32-bit, winget's
// own as HRESULTs. Those that leave the package in place (a restart to come,
// already installed, no newer version) are successes; the others fail the
// command with the code and the tool's last line.
TEST_F(WineApps, ExitCodesThatLeaveThePackageInPlace) {
    console_copy("bin/winget.exe");
    const std::string setup = console_copy("dl/setup.exe");
    write_file(dir() / "said.txt", "   - \r   \\ \r          \rNo package found matching input criteria.\r\n");
    // The stand-in winget prints said.txt, takes any arguments and exits with the code given.
    auto winget = [&](const std::string& code) {
        return EnvOverrides{{"WINEPATH", to_wine_path(dir() / "bin")},
                            {"FIXTURE_CONSOLE_STDOUT", to_wine_path(dir() / "said.txt")},
                            {"FIXTURE_CONSOLE_EXIT", code}};
    };
    struct Case {
        std::vector<std::string> args;
        std::string code;
        std::string error;  // empty: a success
    };
    const std::vector<Case> cases = {
        {{"app", "install", "Git.Git"}, "-1978335135", ""},     // already installed
        {{"app", "install", "Git.Git"}, "-1978335189", ""},     // installed, no newer version
        {{"app", "update", "Git.Git"}, "-1978334967", ""},      // a restart finishes it
        {{"app", "install", "Git.Git"}, "3010", ""},
        {{"app", "uninstall", "Git.Git", "--pkg-mgr"}, "1641", ""},
        {{"app", "install", "No.Such"}, "-1978335212",
         "winget.exe exited with code -1978335212 (0x8A150014): No package found matching input criteria."},
        {{"app", "uninstall", "Git.Git", "--pkg-mgr"}, "-1978335135",
         "winget.exe exited with code -1978335135 (0x8A150061): No package found matching input criteria."},
        {{"app", "update", "--all"}, "-1978335188",
         "winget.exe exited with code -1978335188 (0x8A15002C): No package found matching input criteria."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        auto r = run_tovak(args, {}, 60s, winget(c.code));
        SCOPED_TRACE(args[1] + " " + args[2] + " exiting with " + c.code);
        json j = parse_output(r);
        EXPECT_EQ(j["result"]["returncode"], std::stoll(c.code)) << describe(r);
        if (c.error.empty()) {
            EXPECT_EQ(r.exit_code, 0) << describe(r);
            EXPECT_EQ(j["ok"], true);
        } else {
            EXPECT_EQ(r.exit_code, 1) << describe(r);
            EXPECT_EQ(j["ok"], false);
            EXPECT_EQ(j["error"], c.error);
        }
    }

    // An installer's own codes: done with a restart to come, or failed.
    for (const auto& [code, ok] : {std::pair{"3010", true}, std::pair{"1641", true}, std::pair{"1603", false}}) {
        auto r = run_tovak({"app", "install", setup, "--interactive", "--arg=--exit", "--arg", code, "--json"});
        EXPECT_EQ(r.exit_code, ok ? 0 : 1) << describe(r);
        json j = parse_output(r);
        EXPECT_EQ(j["result"]["returncode"], std::stoi(code));
        if (!ok) {
            EXPECT_EQ(j["error"], std::string("setup.exe exited with code ") + code);
        }
    }

    // A search that found nothing answers an empty list by winget's code, in
    // whatever language it says so; another failure is an error with its text.
    write_file(dir() / "said.txt", "\xEC\x9E\x85\xEB\xA0\xA5 \xEA\xB8\xB0\xEC\xA4\x80\xEA\xB3\xBC \xEC\x9D\xBC\xEC\xB9\x98\xED\x95\x98\xEB\x8A\x94 "
                                     "\xED\x8C\xA8\xED\x82\xA4\xEC\xA7\x80\xEB\xA5\xBC \xEC\xB0\xBE\xEC\x9D\x84 \xEC\x88\x98 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.\r\n");
    auto r = run_tovak({"app", "search", "nothing", "--json"}, {}, 60s, winget("-1978335212"));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 0);
    write_file(dir() / "said.txt", "Failed when opening source(s); try the 'source reset' command if the problem persists.\r\n");
    r = run_tovak({"app", "search", "chrome", "--json"}, {}, 60s, winget("-1978335157"));
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"],
              "winget search exited with code -1978335157 (0x8A15004B): Failed when opening source(s); try the "
              "'source reset' command if the problem persists.");
}

// A winget that never answers, found as a batch file, is stopped at the time
// limit together with the program the batch file started.
TEST_F(WineApps, AHungWingetIsStoppedAtItsTimeLimit) {
    const std::string tag = "hw" + std::to_string(::getpid());
    console_copy("bin/" + tag + ".exe");
    write_file(dir() / "bin" / "winget.cmd", "@\"%~dp0" + tag + ".exe\" --sleep-ms 60000\r\n");
    const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}, {"TOVAK_WINGET_TIMEOUT_MS", "3000"}};
    const auto start = std::chrono::steady_clock::now();
    auto r = run_tovak({"app", "search", "chrome", "--json"}, {}, 60s, env);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"],
              "Failed to execute winget search: winget did not finish within 3 s and was stopped (run it by hand to "
              "see whether it waits for its package source or for an answer)");
    EXPECT_LT(took, 20s);
    const json left = parse_output(run_tovak({"process", "list", "--query", tag, "--json"}));
    EXPECT_EQ(left["count"], 0) << "the program behind winget.cmd still runs: " << left.dump(1);
    run_tovak({"process", "kill", tag});
}

// A winget that prints past the 64 MB bound, found as a batch file, is ended
// with the program the batch file started, and the command fails naming it.
TEST_F(WineApps, AWingetPrintingPastTheBoundIsStopped) {
    const std::string tag = "fw" + std::to_string(::getpid());
    console_copy("bin/" + tag + ".exe");
    write_file(dir() / "bin" / "winget.cmd", "@\"%~dp0" + tag + ".exe\" --bytes 67108865 --sleep-ms 60000\r\n");
    const EnvOverrides env{{"WINEPATH", to_wine_path(dir() / "bin")}};
    const auto start = std::chrono::steady_clock::now();
    auto r = run_tovak({"app", "search", "chrome", "--json"}, {}, 60s, env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    EXPECT_EQ(r.exit_code, 1) << describe(r).substr(0, 2000);
    const std::string error = parse_output(r).value("error", "");
    const std::string tail = "winget.cmd' printed more than 64 MB on standard output and was stopped; send its "
                             "output to a file instead";
    EXPECT_TRUE(error.starts_with("Failed to execute winget search: '") && error.ends_with(tail)) << error;
    const json left = parse_output(run_tovak({"process", "list", "--query", tag, "--json"}));
    EXPECT_EQ(left["count"], 0) << "the program behind winget.cmd still runs: " << left.dump(1);
    run_tovak({"process", "kill", tag});
}

// The stand-in prints tables in the form winget gives them: spinner drawn with
// carriage returns, columns padded by display width, a summary, notices and the
// second table of packages that need explicit targeting.
TEST_F(WineApps, WingetTablesParsedAsPrinted) {
    console_copy("bin/winget.exe");
    auto printing = [&](const std::string& fixture) {
        const std::filesystem::path from = source_dir() / "tests" / "fixtures" / "apps" / fixture;
        fs::copy_file(from, dir() / fixture, fs::copy_options::overwrite_existing);
        return EnvOverrides{{"WINEPATH", to_wine_path(dir() / "bin")},
                            {"FIXTURE_CONSOLE_STDOUT", to_wine_path(dir() / fixture)}};
    };
    auto r = run_tovak({"app", "search", "chrome"}, {}, 60s, printing("search_en.txt"));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    ASSERT_EQ(j["count"], 6) << j.dump();
    EXPECT_EQ(j["results"][2], (json{{"name", "네이버 웨일 브라우저 (Naver W…"}, {"id", "Naver.Whale"},
                                     {"version", "3.28.266.14"}, {"match", "Tag: chrome"}, {"source", "winget"}}));
    EXPECT_EQ(j["results"][3]["id"], "Tencent.PCManager");
    EXPECT_EQ(j["results"][5]["source"], "");
    EXPECT_EQ(j["raw"], read_file(dir() / "search_en.txt"));

    // Both tables, with the notices, blank lines and spinner between them passed over.
    r = run_tovak({"app", "upgrades"}, {}, 60s, printing("upgrade_en.txt"));
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    ASSERT_EQ(j["count"], 4) << j.dump();
    EXPECT_EQ(j["upgrades"][1], (json{{"name", "Visual Studio Code"}, {"id", "Microsoft.VisualStudioCode"},
                                      {"version", "1.94.2"}, {"available", "1.95.3"}, {"source", "winget"}}));
    EXPECT_EQ(j["upgrades"][2]["id"], "Discord.Discord");
    EXPECT_EQ(j["upgrades"][3], (json{{"name", "카카오톡"}, {"id", "Kakao.KakaoTalk"}, {"version", "4.2.1"},
                                      {"available", "4.3.0"}, {"source", "winget"}}));

    for (const auto& [fixture, count, id] : {std::tuple{"upgrade_one.txt", 1, "Git.Git"},
                                             std::tuple{"upgrade_ko.txt", 3, "Microsoft.Edge"}}) {
        j = parse_output(run_tovak({"app", "upgrades"}, {}, 60s, printing(fixture)));
        ASSERT_EQ(j["count"], count) << fixture << " " << j.dump();
        EXPECT_EQ(j["upgrades"][0]["id"], id) << fixture;
        EXPECT_EQ(j["upgrades"][0]["available"], fixture == std::string("upgrade_one.txt") ? "2.47.1" : "131.0.2903.51");
    }
}
