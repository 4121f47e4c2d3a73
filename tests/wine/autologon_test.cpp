// `resume autologon` and `resume reboot` of tovak.exe under Wine. A password too
// long for any command line goes through the backend directly (backend_probe.exe).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "json_output.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

namespace {

const std::string kWinlogon = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const std::string kPasswordLess = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\PasswordLess\\Device";

}  // namespace

class WineAutologon : public WineTest {
protected:
    // `tovak.exe -j <args>`: the document, minus the envelope's timing.
    json tovak(const std::vector<std::string>& args, ProcessResult* raw = nullptr) {
        std::vector<std::string> all{"-j"};
        all.insert(all.end(), args.begin(), args.end());
        ProcessResult r = run_tovak(all);
        if (raw) *raw = r;
        json j = parse_output(r);
        j.erase("elapsed_ms");
        return j;
    }
    json probe(const std::vector<std::string>& args, ProcessResult* raw = nullptr) {
        auto r = run_wine(fixture_exe("backend_probe.exe"), args);
        if (raw) *raw = r;
        try {
            return json::parse(r.out);
        } catch (const std::exception&) {
            return json(r.out);
        }
    }
    void reg(const std::vector<std::string>& args) {
        ProcessResult r = run_wine("reg.exe", args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
    }
};

TEST_F(WineAutologon, RebootDryRunPrintsTheCommand) {
    ProcessResult r;
    json j = tovak({"resume", "reboot", "--dry-run"}, &r);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(j, json({{"ok", true}, {"dry_run", true}, {"command", "shutdown.exe /r /t 3 /f /c quillon resume reboot"},
                       {"delay_sec", 3}}));
    EXPECT_EQ(tovak({"resume", "reboot", "--dry-run", "--delay-sec", "0"})["command"],
              "shutdown.exe /r /t 0 /f /c quillon resume reboot");
}

// One test: the settings live in the shared prefix's HKLM.
TEST_F(WineAutologon, StatusEnableAndDisableNeverShowThePassword) {
    const std::string password = "Pw-7f3a-secret";
    // A known starting point: switched off, a user name of its own, nothing else.
    reg({"add", kWinlogon, "/v", "AutoAdminLogon", "/t", "REG_SZ", "/d", "0", "/f"});
    reg({"add", kWinlogon, "/v", "DefaultUserName", "/t", "REG_SZ", "/d", "before-user", "/f"});
    run_wine("reg.exe", {"delete", kWinlogon, "/v", "DefaultDomainName", "/f"});
    run_wine("reg.exe", {"delete", kPasswordLess, "/v", "DevicePasswordLessBuildVersion", "/f"});

    ProcessResult r;
    json status = tovak({"resume", "autologon"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    for (const char* key : {"platform", "enabled", "auto_admin_logon", "default_username", "default_domain",
                            "default_password_set", "device_passwordless_build_version", "no_lock_screen", "ok"})
        EXPECT_TRUE(status.contains(key)) << key;
    EXPECT_EQ(status.size(), 9u);
    EXPECT_EQ(status["platform"], "windows");
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["default_username"], "before-user");
    EXPECT_EQ(status["default_domain"], "");
    EXPECT_EQ(status["device_passwordless_build_version"], nullptr);
    const json before = status;

    // Refused before anything is written: both switches, an empty user name, and a
    // password longer than the protected store can hold (it would be cut short there).
    struct Refusal {
        std::vector<std::string> args;
        std::string error;
    } refusals[] = {
        {{"resume", "autologon", "--enable", "--disable"}, "Pass either --enable or --disable, not both"},
        {{"resume", "autologon", "--enable", "--username", "", "--password", password},
         "Could not determine username for Winlogon autologon"},
    };
    for (const auto& c : refusals) {
        json j = tovak(c.args, &r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(j["error"], c.error);
        EXPECT_EQ(tovak({"resume", "autologon"}), before) << c.error;
    }
    probe({"autologon-enable-long-password", "tovakuser", "32768"}, &r);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out, "error: The password is too long for the protected store (at most 32767 UTF-16 units)\n");
    EXPECT_EQ(tovak({"resume", "autologon"}), before);

    // Wine has no LSA secret store: enabling fails at the protected store with the
    // call's name and code, never falls back to a plain registry value, and puts
    // back every value it wrote, so the machine is not left logging on by itself
    // without a password.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--domain", ""}}) {
        std::vector<std::string> args{"resume", "autologon", "--enable", "--username", "tovakuser", "--password",
                                      password};
        args.insert(args.end(), extra.begin(), extra.end());
        json failed = tovak(args, &r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        // The system's text for the code, as every other system error reads, not a bare number.
        EXPECT_TRUE(std::regex_match(failed["error"].get<std::string>(),
                                     std::regex(R"(LsaStorePrivateData failed: [A-Za-z].* \(os error \d+\))")))
            << r.out;
        EXPECT_EQ(r.out.find(password), std::string::npos);
        EXPECT_EQ(tovak({"resume", "autologon"}), before);
    }
    ProcessResult winlogon = run_wine("reg.exe", {"query", kWinlogon});
    EXPECT_EQ(winlogon.out.find(password), std::string::npos) << winlogon.out;
    EXPECT_EQ(winlogon.out.find("DefaultDomainName"), std::string::npos) << winlogon.out;  // deleted again

    status = tovak({"resume", "autologon", "--disable"}, &r);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["auto_admin_logon"], "0");
    EXPECT_EQ(status["default_username"], "before-user");  // disabling leaves the name
}
