#include <gtest/gtest.h>

#include "core/apps/download.h"
#include "core/apps/inventory.h"
#include "support/hash.h"

using namespace tovak;
using win32_apps::InstalledApp;

namespace {

InstalledApp app(const std::string& name, const std::string& version, const std::string& scope,
                 const std::string& publisher = "", const std::string& key = "") {
    InstalledApp a;
    a.name = name;
    a.version = version;
    a.scope = scope;
    a.publisher = publisher;
    a.key_name = key.empty() ? name : key;
    return a;
}

std::vector<std::string> names_scopes(const std::vector<InstalledApp>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.name + "|" + a.version + "|" + a.scope);
    return out;
}

}  // namespace

TEST(AppsInventory, DuplicatesKeepTheFirstRoot) {
    std::vector<InstalledApp> collected = {
        app("7-Zip", "24.08", "HKLM_64"),          app("7-zip", "24.08", "HKLM_32"),
        app("Tool", "2.0", "HKLM_64"),             app("Mine", "1", "HKCU"),
        app("Mine", "1", "HKU_S-1-5-21-1-2-3-1001"), app("Tool", "1.0", "HKLM_32"),
        app("NoVersion", "", "HKLM_64"),           app("NOVERSION", "", "HKCU"),
    };
    auto list = apps::finish_inventory(collected, std::nullopt, std::nullopt);
    EXPECT_EQ(names_scopes(list), (std::vector<std::string>{"7-Zip|24.08|HKLM_64", "Mine|1|HKCU",
                                                            "NoVersion||HKLM_64", "Tool|2.0|HKLM_64",
                                                            "Tool|1.0|HKLM_32"}));
}

TEST(AppsInventory, Filters) {
    std::vector<InstalledApp> collected = {
        app("Mozilla Firefox", "1", "HKLM_64", "Mozilla"),
        app("Product", "1", "HKLM_64", "ACME Corp", "{23170F69-40C1-2702-2408-000001000000}"),
        app("Thunderbird", "1", "HKLM_64", ""),
        app("Ärger Tool", "1", "HKCU", "ÄCME"),
    };
    auto names = [&](std::optional<std::string> q, std::optional<std::string> p) {
        std::vector<std::string> out;
        for (const auto& a : apps::finish_inventory(collected, q, p)) out.push_back(a.name);
        return out;
    };
    EXPECT_EQ(names(std::string("FIREFOX"), std::nullopt), (std::vector<std::string>{"Mozilla Firefox"}));
    EXPECT_EQ(names(std::string("{23170f69"), std::nullopt), (std::vector<std::string>{"Product"}));
    EXPECT_EQ(names(std::string(""), std::nullopt).size(), 4u);
    EXPECT_EQ(names(std::nullopt, std::string("acme")), (std::vector<std::string>{"Product"}));
    EXPECT_EQ(names(std::nullopt, std::string("äcme")), (std::vector<std::string>{"Ärger Tool"}));
    EXPECT_EQ(names(std::string("ärger"), std::nullopt), (std::vector<std::string>{"Ärger Tool"}));
    EXPECT_TRUE(names(std::string("firefox"), std::string("acme")).empty());
    EXPECT_EQ(names(std::string("o"), std::string("moz")), (std::vector<std::string>{"Mozilla Firefox"}));
    // Sorted by lower-cased UTF-8 bytes: "ärger" sorts after the ASCII names.
    EXPECT_EQ(names(std::nullopt, std::nullopt),
              (std::vector<std::string>{"Mozilla Firefox", "Product", "Thunderbird", "Ärger Tool"}));
}

TEST(AppsInventory, UserHivesAndJson) {
    EXPECT_TRUE(apps::is_user_hive("S-1-5-21-1004336348-1177238915-682003330-1001"));
    EXPECT_FALSE(apps::is_user_hive("S-1-5-21-1004336348-1177238915-682003330-1001_Classes"));
    EXPECT_FALSE(apps::is_user_hive("S-1-5-18"));
    EXPECT_FALSE(apps::is_user_hive(".DEFAULT"));
    InstalledApp a = app("X", "1", "HKCU");
    Json j = win32_apps::installed_apps_to_json({a});
    ASSERT_EQ(j.size(), 1u);
    EXPECT_TRUE(j[0]["estimated_size_kb"].is_null());
    EXPECT_EQ(j[0]["install_date"], "");
    EXPECT_EQ(j[0].size(), 10u);
    a.estimated_size_kb = 1024;
    EXPECT_EQ(win32_apps::installed_apps_to_json({a})[0]["estimated_size_kb"], 1024);
}

// `app uninstall` takes the program named exactly, else the only one matching,
// and never guesses among several.
TEST(AppsInventory, UninstallMatch) {
    const std::vector<InstalledApp> collected = {
        app("Bad Quiet App", "1.0", "HKLM_64", "", "BadQuiet"),
        app("Quiet App", "2.0", "HKLM_64", "", "{0A1B-QUIET}"),
        app("Quiet App Helper", "", "HKCU", "", "QuietHelper"),
        app("Twin", "1", "HKLM_64", "", "TwinOne"),
        app("Twin", "2", "HKLM_64", "", "TwinTwo"),
    };
    auto pick = [&](const std::string& target) {
        auto found = apps::uninstall_match(apps::finish_inventory(collected, target, std::nullopt), target);
        return found ? found->key_name : std::string("(none)");
    };
    struct Case {
        const char* target;
        const char* key;
    };
    const Case picked[] = {
        {"quiet app", "{0A1B-QUIET}"},       // exact name, in any case, beats the substring matches
        {"QUIET APP", "{0A1B-QUIET}"},
        {"bad quiet", "BadQuiet"},           // the only match
        {"{0a1b-quiet}", "{0A1B-QUIET}"},    // the key name, exactly
        {"twintwo", "TwinTwo"},              // the key name parts two entries of one name
        {"nothing like it", "(none)"},       // no match: winget's turn
    };
    for (const Case& c : picked) EXPECT_EQ(pick(c.target), c.key) << c.target;

    struct Refusal {
        const char* target;
        const char* error;
    };
    const Refusal refused[] = {
        {"quiet",
         "'quiet' matches 3 installed programs: 'Bad Quiet App' (version 1.0, key 'BadQuiet'), 'Quiet App' (version "
         "2.0, key '{0A1B-QUIET}'), 'Quiet App Helper' (key 'QuietHelper'). Give the exact display name or key name "
         "of the one to uninstall."},
        {"twin",
         "'twin' matches 2 installed programs exactly: 'Twin' (version 1, key 'TwinOne'), 'Twin' (version 2, key "
         "'TwinTwo'). Give the exact display name or key name of the one to uninstall."},
    };
    for (const Refusal& r : refused) {
        try {
            pick(r.target);
            ADD_FAILURE() << r.target << " was not refused";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), r.error);
        }
    }
}

TEST(AppsDownload, FileNames) {
    struct Case {
        std::optional<std::string> header;
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=\"My Setup.exe\"", "https://h/x", "My Setup.exe"},
        {"attachment; FILENAME = setup", "https://h/x", "setup.exe"},
        {"attachment; filename=..\\..\\x.msi", "https://h/x", "x.msi"},
        {"attachment; filename=\"C:/tmp/dir/\"", "https://h/x", "dir.exe"},
        {"attachment; filename=\"a/..\"", "https://h/tool.msi", "tool.msi"},
        // The extended parameter in UTF-8 or ISO-8859-1, before the plain one.
        {"attachment; filename*=UTF-8''na%C3%AFve.exe", "https://h/dl/real.exe", "na\xC3\xAFve.exe"},
        {"attachment; filename=\"fallback.exe\"; filename*=utf-8'ko'%EC%84%A4%EC%B9%98%20%ED%8C%8C%EC%9D%BC.msi",
         "https://h/x", "\xEC\x84\xA4\xEC\xB9\x98 \xED\x8C\x8C\xEC\x9D\xBC.msi"},
        {"attachment; filename*=ISO-8859-1''caf%E9.exe", "https://h/x", "caf\xC3\xA9.exe"},
        {"attachment; filename*=UTF-8''bad%FF.exe; filename=ok.exe", "https://h/x", "ok.exe"},
        {"attachment; filename*=KOI8-R''x.exe", "https://h/dl/real.exe", "real.exe"},
        // Raw UTF-8 bytes in the plain parameter; other bytes are ISO-8859-1.
        {"attachment; filename=\"\xEC\x84\xA4\xEC\xB9\x98.exe\"", "https://h/x", "\xEC\x84\xA4\xEC\xB9\x98.exe"},
        {"attachment; filename=caf\xE9.exe", "https://h/x", "caf\xC3\xA9.exe"},
        // Decoded names are made safe like any other: folders, streams, devices.
        {"attachment; filename*=UTF-8''..%2F..%5Cevil.exe", "https://h/x", "evil.exe"},
        {"attachment; filename*=UTF-8''%2E%2E", "https://h/dl/real.exe", "real.exe"},
        {"attachment; filename=\"setup.exe:hidden.exe\"", "https://h/x", "setup.exe_hidden.exe"},
        {"attachment; filename*=UTF-8''a%0Ab%00c.exe", "https://h/x", "a_b_c.exe"},
        {"attachment; filename=\"CON.exe\"", "https://h/x", "_CON.exe"},
        {"attachment; filename=\"lpt1\"", "https://h/x", "_lpt1.exe"},
        {"attachment; filename=\"setup.exe. . \"", "https://h/x", "setup.exe"},
        {std::nullopt, "https://h/dl/nul.msi", "_nul.msi"},
        {"attachment; filename=\"console.exe\"", "https://h/x", "console.exe"},
        {std::nullopt, "https://h/dl/tool.msi?x=1#top", "tool.msi"},
        {std::nullopt, "https://h/files/a:b|c.exe", "a_b_c.exe"},
        {std::nullopt, "https://h/download", "tovak_installer.exe"},
        {std::nullopt, "https://h/dir/", "tovak_installer.exe"},
        {std::nullopt, "https://h/a/b.c?q=/x.exe", "b.c"},
        {std::string("inline"), "https://h/p/setup%20x.exe", "setup%20x.exe"},
        {std::nullopt, "https://h/.hidden", ".hidden.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(apps::download_file_name(c.header, c.url), c.name);
    }
}

TEST(AppsDownload, DeadlineAndDigestText) {
    EXPECT_EQ(apps::download_deadline_seconds(30), 120u);
    EXPECT_EQ(apps::download_deadline_seconds(300), 300u);
    EXPECT_EQ(apps::download_deadline_seconds(150.9), 150u);
    EXPECT_EQ(apps::download_deadline_seconds(-5), 120u);
    EXPECT_EQ(apps::download_deadline_seconds(std::nan("")), 120u);
    EXPECT_FALSE(apps::download_deadline_seconds(INFINITY));
    // SHA-256 of no bytes and of "abc".
    EXPECT_EQ(apps::sha256_hex(hash::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(apps::sha256_hex(hash::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Pieces give the digest of the whole.
    hash::Sha256 h;
    std::string big(200000, 'a');
    h.update(big.substr(0, 65536));
    h.update(big.substr(65536));
    EXPECT_EQ(h.finish(), hash::sha256(big));
}
