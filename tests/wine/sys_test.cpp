// System commands of tovak.exe under Wine: displays, system information, persistent
// environment variables, startup items and services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "json_output.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using nlohmann::json;

class WineSys : public WineTest {
protected:
    std::string unique(const std::string& stem) const { return stem + std::to_string(::getpid()); }
};

TEST_F(WineSys, DisplaysListTheXvfbScreen) {
    auto r = run_tovak({"sys", "displays"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    ASSERT_GE(j["count"].get<int>(), 1);
    ASSERT_EQ(j["displays"].size(), j["count"].get<size_t>());
    json d = j["displays"][0];
    EXPECT_EQ(d["index"], 0);
    EXPECT_EQ(d["x"], 0);
    EXPECT_EQ(d["y"], 0);
    EXPECT_EQ(d["width"], 1280);
    EXPECT_EQ(d["height"], 1024);
    EXPECT_EQ(d["dpi"], 96);
    EXPECT_TRUE(d["scale"].is_number_float());
    EXPECT_EQ(d["scale"], 1.0);
    EXPECT_EQ(d["is_primary"], true);
    EXPECT_EQ(d["device"].get<std::string>().rfind("\\\\.\\DISPLAY", 0), 0u) << d;
}

TEST_F(WineSys, InfoHasEveryField) {
    auto r = run_tovak({"sys", "info"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    for (const char* key : {"platform", "os", "hostname", "username", "arch", "cpu_count", "memory_total_gb",
                            "memory_available_gb", "virtual_screen", "displays", "cursor", "foreground_window",
                            "ok", "elapsed_ms"})
        EXPECT_TRUE(j.contains(key)) << key << " missing in " << r.out;
    EXPECT_EQ(j.size(), 14u) << r.out;
    EXPECT_EQ(j["platform"], "windows");
    EXPECT_EQ(j["arch"], "x86_64");
    EXPECT_TRUE(j["os"].is_string());
    EXPECT_TRUE(j["username"].is_string());
    EXPECT_GE(j["cpu_count"].get<int>(), 1);
    EXPECT_GT(j["memory_total_gb"].get<double>(), 0.0);
    EXPECT_LE(j["memory_available_gb"].get<double>(), j["memory_total_gb"].get<double>());
    EXPECT_EQ(j["virtual_screen"], json({{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 1024}, {"center_x", 640},
                                         {"center_y", 512}}));
    EXPECT_EQ(j["displays"].size(), 1u);
    EXPECT_TRUE(j["cursor"].contains("x") && j["cursor"].contains("y"));
    EXPECT_TRUE(j["foreground_window"].is_null() || j["foreground_window"].contains("hwnd_hex"));
}

TEST_F(WineSys, EnvSetThenGetInTheUserScope) {
    const std::string name = unique("TOVAK_WINE_TEST_");
    const std::string value = "v\xC3\xA9 \xE2\x9C\x93 %USERPROFILE%\\bin";
    auto r = run_tovak({"sys", "env-set", name, value});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json j = parse_output(r);
    EXPECT_EQ(j["name"], name);
    EXPECT_EQ(j["value"], value);
    EXPECT_EQ(j["scope"], "user");

    r = run_tovak({"sys", "env-get", name});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["value"], value);  // read back from the registry, unexpanded
    EXPECT_EQ(j["scope"], "user");
    // (Wine builds each new process's environment from the registry, so
    // `process_value` already shows the new value here; Windows would not.)

    // The value sits in HKCU\Environment as a string value.
    auto reg = run_wine("reg.exe", {"query", "HKCU\\Environment", "/v", name});
    EXPECT_EQ(reg.exit_code, 0) << describe(reg);
    EXPECT_NE(reg.out.find(name), std::string::npos) << reg.out;
    EXPECT_NE(reg.out.find("REG_SZ"), std::string::npos) << reg.out;

    // An unknown name: null, not an error. The machine scope is a separate key.
    r = run_tovak({"sys", "env-get", unique("TOVAK_NO_SUCH_")});
    EXPECT_EQ(parse_output(r)["value"], nullptr);
    r = run_tovak({"sys", "env-get", name, "--machine"});
    EXPECT_EQ(parse_output(r)["value"], nullptr);
    EXPECT_EQ(parse_output(r)["scope"], "machine");
}

TEST_F(WineSys, EnvMachineScopeUsesTheMachineKey) {
    // Wine lets every user write HKEY_LOCAL_MACHINE, so the access-denied answer of a
    // non-administrator (RegCreateKeyExW ... : 5) cannot be shown here.
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    const std::string name = unique("TOVAK_WINE_MACHINE_");
    auto r = run_tovak({"sys", "env-set", name, "m\xC3\xA9", "--machine"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["scope"], "machine");

    auto reg = run_wine("reg.exe", {"query", key, "/v", name});
    EXPECT_EQ(reg.exit_code, 0) << describe(reg);
    EXPECT_NE(reg.out.find("REG_SZ"), std::string::npos) << reg.out;

    r = run_tovak({"sys", "env-get", name, "--machine"});
    EXPECT_EQ(parse_output(r)["value"], "m\xC3\xA9");
    EXPECT_EQ(parse_output(r)["scope"], "machine");
    r = run_tovak({"sys", "env-get", name});
    EXPECT_EQ(parse_output(r)["value"], nullptr);  // not in the user's key

    run_wine("reg.exe", {"delete", key, "/v", name, "/f"});
}

// Values put into HKCU\Environment by reg.exe, read back through `sys env-get`.
TEST_F(WineSys, EnvGetReadsEveryValueTypeAsText) {
    struct Case {
        const char* type;
        const char* data;
        json value;
    } cases[] = {
        {"REG_DWORD", "1", "1"},
        {"REG_DWORD", "0", "0"},  // zero is a value, not an absent one
        {"REG_DWORD", "4294967295", "4294967295"},
        {"REG_SZ", "", ""},        // only the terminator: the empty text
        {"REG_EXPAND_SZ", "%USERPROFILE%\\bin", "%USERPROFILE%\\bin"},  // not expanded
        {"REG_MULTI_SZ", "first\\0second", "first"},
        {"REG_BINARY", "", nullptr},  // no bytes at all: absent
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = unique("TOVAK_WINE_TYPE_") + "_" + std::to_string(i++);
        auto reg = run_wine("reg.exe", {"add", "HKCU\\Environment", "/v", name, "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(reg.exit_code, 0) << describe(reg);
        auto r = run_tovak({"sys", "env-get", name});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(parse_output(r)["value"], c.value) << c.type << " " << c.data;
        run_wine("reg.exe", {"delete", "HKCU\\Environment", "/v", name, "/f"});
    }
}

TEST_F(WineSys, EnvSetKeepsAnExpandableValueExpandable) {
    // Path-like values hold %NAME% references: rewriting one as REG_SZ would stop
    // Windows from expanding them. A new variable is a plain REG_SZ.
    const std::string expandable = unique("TOVAK_WINE_EXPAND_"), fresh = unique("TOVAK_WINE_FRESH_");
    auto reg = run_wine("reg.exe", {"add", "HKCU\\Environment", "/v", expandable, "/t", "REG_EXPAND_SZ", "/d",
                                    "%USERPROFILE%\\bin", "/f"});
    ASSERT_EQ(reg.exit_code, 0) << describe(reg);
    const std::string appended = "%USERPROFILE%\\bin;%USERPROFILE%\\tools";
    struct Case {
        std::string name;
        const char* type;
    } cases[] = {{expandable, "REG_EXPAND_SZ"}, {fresh, "REG_SZ"}};
    for (const auto& c : cases) {
        auto r = run_tovak({"sys", "env-set", c.name, appended});
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(parse_output(run_tovak({"sys", "env-get", c.name}))["value"], appended);
        reg = run_wine("reg.exe", {"query", "HKCU\\Environment", "/v", c.name});
        EXPECT_EQ(reg.exit_code, 0) << describe(reg);
        EXPECT_NE(reg.out.find(std::string(c.type) + " "), std::string::npos) << c.name << ": " << reg.out;
        run_wine("reg.exe", {"delete", "HKCU\\Environment", "/v", c.name, "/f"});
    }
}

TEST_F(WineSys, StartupAddListRemove) {
    const std::string name = unique("TovakWineTest");
    const std::string command = "\"C:\\Program Files\\x\\x.exe\" --bg \xE2\x9C\x93";
    auto r = run_tovak({"sys", "startup-add", name, command});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r), json({{"name", name}, {"command", command}, {"scope", "user"}, {"ok", true},
                              {"elapsed_ms", parse_output(r)["elapsed_ms"]}}));

    auto find = [&](const json& list) {
        for (const auto& e : list["items"])
            if (e["name"] == name) return e;
        return json();
    };
    r = run_tovak({"sys", "startup-list"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    json listed = parse_output(r);
    EXPECT_EQ(listed["count"].get<size_t>(), listed["items"].size());
    EXPECT_EQ(find(listed), json({{"name", name},
                                  {"command", command},
                                  {"scope", "user"},
                                  {"location", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}}));

    r = run_tovak({"sys", "startup-remove", name});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["removed"], name);
    EXPECT_EQ(parse_output(r)["scope"], "user");
    EXPECT_TRUE(find(parse_output(run_tovak({"sys", "startup-list"}))).is_null());

    r = run_tovak({"--json", "sys", "startup-remove", name});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "RegDeleteValueW failed for '" + name + "'");
}

// The machine Run key is used by this test alone (the user key is shared with the
// test above).
TEST_F(WineSys, StartupMachineScopeAndLongCommands) {
    const std::string user = unique("TovakWineUser");
    const std::string fits = unique("TovakWineA");   // Wine enumerates values by name
    const std::string long_one = unique("TovakWineB");
    const std::string after = unique("TovakWineC");
    const std::string long_name = unique(std::string(300, 'N'));
    const std::string cmd_1023(1023, 'x');  // 2048 bytes with its terminator
    const std::string cmd_long(9000, 'y');  // far past any small fixed buffer
    ASSERT_EQ(run_tovak({"sys", "startup-add", user, "u.exe"}).exit_code, 0);
    auto r = run_tovak({"sys", "startup-add", fits, cmd_1023, "--machine"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["scope"], "machine");
    ASSERT_EQ(run_tovak({"sys", "startup-add", long_one, cmd_long, "--machine"}).exit_code, 0);
    ASSERT_EQ(run_tovak({"sys", "startup-add", after, "after.exe", "--machine"}).exit_code, 0);
    ASSERT_EQ(run_tovak({"sys", "startup-add", long_name, "named.exe", "--machine"}).exit_code, 0);

    auto position = [](const json& items, const std::string& name) {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]["name"] == name) return static_cast<long>(i);
        return -1L;
    };
    json items = parse_output(run_tovak({"sys", "startup-list"}))["items"];
    long u = position(items, user), m = position(items, fits);
    ASSERT_GE(u, 0) << items;
    ASSERT_GE(m, 0) << items;
    EXPECT_LT(u, m);  // user entries first
    EXPECT_EQ(items[m], json({{"name", fits},
                              {"command", cmd_1023},
                              {"scope", "machine"},
                              {"location", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}}));
    // A long command line or name is listed whole and hides nothing after it.
    ASSERT_GE(position(items, long_one), 0);
    EXPECT_EQ(items[position(items, long_one)]["command"], cmd_long);
    ASSERT_GE(position(items, after), 0) << items;
    EXPECT_EQ(items[position(items, after)]["command"], "after.exe");
    ASSERT_GE(position(items, long_name), 0);
    EXPECT_EQ(items[position(items, long_name)]["command"], "named.exe");

    // Adding an existing name replaces its command line.
    ASSERT_EQ(run_tovak({"sys", "startup-add", fits, "short.exe", "--machine"}).exit_code, 0);
    items = parse_output(run_tovak({"sys", "startup-list"}))["items"];
    ASSERT_GE(position(items, fits), 0);
    EXPECT_EQ(items[position(items, fits)]["command"], "short.exe");

    // The scope picks the key: a machine name is not removed from the user's key.
    r = run_tovak({"--json", "sys", "startup-remove", fits});
    EXPECT_EQ(parse_output(r)["error"], "RegDeleteValueW failed for '" + fits + "'");
    for (const auto& n : {fits, long_one, after, long_name}) {
        r = run_tovak({"sys", "startup-remove", n, "--machine"});
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(parse_output(r)["scope"], "machine");
    }
    EXPECT_EQ(run_tovak({"sys", "startup-remove", user}).exit_code, 0);
    items = parse_output(run_tovak({"sys", "startup-list"}))["items"];
    EXPECT_EQ(position(items, fits), -1);
    EXPECT_EQ(position(items, user), -1);
}

TEST_F(WineSys, ServicesThroughScExe) {
    // Wine's sc.exe has no `queryex`: it exits 1 and prints no service block, so the
    // listing is empty rather than an error.
    auto r = run_tovak({"sys", "service-list", "--status", "running"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 0);
    EXPECT_EQ(parse_output(r)["services"], json::array());

    // A service name with characters a shell would act on reaches sc.exe as one argument.
    const std::string name = "no such svc & echo pwned";
    r = run_tovak({"--json", "sys", "service-start", name});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"].get<std::string>().rfind("sc start " + name + " failed:", 0), 0u) << r.out;

    auto started = std::chrono::steady_clock::now();
    r = run_tovak({"--json", "sys", "service-restart", "nosuchsvc"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"].get<std::string>().rfind("sc start nosuchsvc failed:", 0), 0u) << r.out;
}
