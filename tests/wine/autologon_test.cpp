// Autologon settings and the reboot command line, through the backend directly
// (backend_probe.exe), under Wine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

class WineAutologon : public WineTest {
protected:
    json probe(const std::vector<std::string>& args, ProcessResult* raw = nullptr) {
        auto r = run_wine(fixture_exe("backend_probe.exe"), args);
        if (raw) *raw = r;
        try {
            return json::parse(r.out);
        } catch (const std::exception&) {
            return json(r.out);
        }
    }
};

TEST_F(WineAutologon, RebootDryRunPrintsTheCommand) {
    ProcessResult r;
    json j = probe({"reboot-dry-run", "3"}, &r);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(j, json({{"dry_run", true}, {"command", "shutdown.exe /r /t 3 /f /c quillon resume reboot"},
                       {"delay_sec", 3}}));
    EXPECT_EQ(probe({"reboot-dry-run", "0"})["command"], "shutdown.exe /r /t 0 /f /c quillon resume reboot");
}

// One test: the settings live in the shared prefix's HKLM.
TEST_F(WineAutologon, StatusEnableAndDisableNeverShowThePassword) {
    const std::string password = "Pw-7f3a-secret";
    ProcessResult r;
    json status = probe({"autologon-status"}, &r);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    for (const char* key : {"platform", "enabled", "auto_admin_logon", "default_username", "default_domain",
                            "default_password_set", "device_passwordless_build_version", "no_lock_screen"})
        EXPECT_TRUE(status.contains(key)) << key;
    EXPECT_EQ(status.size(), 8u);
    EXPECT_EQ(status["platform"], "windows");

    // Refused before anything is written: an empty user name, and a password longer
    // than the protected store can hold (it would be cut short there).
    const json before = status;
    struct Refusal {
        std::vector<std::string> args;
        std::string error;
    } refusals[] = {
        {{"autologon-enable", "", password}, "error: Could not determine username for Winlogon autologon\n"},
        {{"autologon-enable-long-password", "tovakuser", "32768"},
         "error: The password is too long for the protected store (at most 32767 UTF-16 units)\n"},
    };
    for (const auto& c : refusals) {
        probe(c.args, &r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.out, c.error);
        EXPECT_EQ(probe({"autologon-status"}), before) << c.args[0];
    }

    // Wine has no LSA secret store: enabling writes the registry values, then fails
    // at the protected store with the call's name and code, and never falls back to
    // a plain registry value.
    json enabled = probe({"autologon-enable", "tovakuser", password}, &r);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.out.rfind("error: LsaStorePrivateData failed: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(password), std::string::npos);

    status = probe({"autologon-status"}, &r);
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["auto_admin_logon"], "1");
    EXPECT_EQ(status["default_username"], "tovakuser");
    EXPECT_EQ(status["device_passwordless_build_version"], "0");
    EXPECT_EQ(status["default_password_set"], false);
    EXPECT_EQ(r.out.find(password), std::string::npos);
    // Without a domain, the computer's host name.
    EXPECT_FALSE(status["default_domain"].get<std::string>().empty()) << status;
    EXPECT_NE(status["default_domain"], ".") << status;
    auto reg = run_wine("reg.exe", {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"});
    EXPECT_EQ(reg.out.find(password), std::string::npos) << reg.out;

    // An empty domain is written empty.
    probe({"autologon-enable", "tovakuser", password, ""}, &r);
    EXPECT_EQ(r.out.rfind("error: LsaStorePrivateData failed: ", 0), 0u) << r.out;
    EXPECT_EQ(probe({"autologon-status"})["default_domain"], "");

    status = probe({"autologon-disable"}, &r);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["auto_admin_logon"], "0");
    EXPECT_EQ(status["default_username"], "tovakuser");  // disabling leaves the name
}
