// The example command lines of the agent instructions file (SKILL.md), each run
// as written against tovak.exe under Wine: bash splits the line, as an agent's
// shell would, and the run must not be an argument error (exit code 2), must
// succeed and must not contradict what the file says about it. Where a line needs something
// beyond this machine, a stand-in plays it: a window program dressed as an
// installer ("Setup") and Wine's notepad, a phone (fixture_adb), winget and
// installers (fixture_console), and a headless Chromium whose sites
// (example.com ...) are served on loopback over TLS.
//
// The lines come from the text the program installs. Every one of them is either
// in kExamples (run here, in table order, by the test of its group) or in kNotRun
// with the reason it may not run; EveryExampleRunsOrHasAReason fails on a line
// that is in neither, or in a table but no longer in the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium.h"
#include "core/skill/skill.h"
#include "fake_adb.h"
#include "fixture_log.h"
#include "fixtures/engines/glyph_font.h"
#include "image_file.h"
#include "json_output.h"
#include "text.h"
#include "tls_site.h"
#include "wine.h"

namespace fs = std::filesystem;
using namespace tovak::test;
using nlohmann::json;

namespace {

// --- the instruction file ---

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The lines of fenced blocks that begin with the command name.
std::vector<std::string> example_lines(const std::string& text) {
    std::vector<std::string> out;
    bool fenced = false;
    for (const std::string& line : text_lines(text)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced && line.rfind("tovak ", 0) == 0) out.push_back(line);
    }
    return out;
}

// The first ```json block: the example batch file.
std::string json_block(const std::string& text) {
    std::string out;
    bool inside = false;
    for (const std::string& line : text_lines(text)) {
        if (line == "```json") {
            inside = true;
        } else if (inside && line.rfind("```", 0) == 0) {
            break;
        } else if (inside) {
            out += line + "\n";
        }
    }
    return out;
}

// The batch ops named in the first column of the op table, in order.
std::vector<std::string> documented_ops(const std::string& text) {
    std::vector<std::string> out;
    bool in_table = false;  // the desktop batch's table (the web batch has one of its own)
    for (const std::string& line : text_lines(text)) {
        if (line == "| op | fields |") in_table = true;
        if (!in_table) continue;
        if (line.rfind("|", 0) != 0) break;
        if (line.rfind("| `", 0) != 0) continue;
        const size_t end = line.find('`', 3);
        out.push_back(line.substr(3, end - 3));
    }
    return out;
}

const std::string& skill_text() { return tovak::skill::embedded_skill_text(); }

bool is_example(const std::string& line) {
    static const std::vector<std::string> lines = example_lines(skill_text());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The words bash makes of a line (comments dropped, quotes removed).
std::vector<std::string> shell_words(const std::string& line) {
    ProcessResult r = run_program({"bash", "-c", "eval \"set -- $1\"; printf '%s\\0' \"$@\"", "bash", line});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t nul = r.out.find('\0'); nul != std::string::npos; nul = r.out.find('\0', start)) {
        words.push_back(r.out.substr(start, nul - start));
        start = nul + 1;
    }
    return words;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// --- where the lines run ---

enum class Group { System, Apps, Phone, Browser, Desktop };

class SkillExamples;
using Hook = void (*)(SkillExamples&);
// The result is a copy: a check may look up keys that are missing.
using Check = void (*)(SkillExamples&, json);

struct Example {
    Group group;
    const char* line;
    Hook before = nullptr;        // puts in place what the line needs
    Check check = nullptr;        // the file's claims about the line, on its result
    bool serves = false;          // a server: its start-up document is checked, it keeps running
};

struct NotRun {
    const char* line;
    const char* reason;
};

extern const Example kExamples[];
extern const size_t kExampleCount;
extern const NotRun kNotRun[];
extern const size_t kNotRunCount;

class SkillExamples : public WineTest {
public:
    // What the lines run with and leave behind, for the hooks and checks.
    EnvOverrides env;
    std::map<std::string, std::string> placeholders;
    std::map<std::string, json> results;  // by the start of the line
    std::unique_ptr<FixtureLog> setup_log;
    std::unique_ptr<Subprocess> setup_app;
    std::unique_ptr<FakeAdb> adb;
    std::unique_ptr<TlsSite> site;
    std::unique_ptr<HeadlessChromium> browser;
    std::unique_ptr<Subprocess> server;
    std::vector<std::string> registry_keys;
    fs::path d_drive;
    size_t log_mark = 0;  // the Setup window's log length before a line, for the checks after it
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    fs::path folder() const { return dir(); }
    ProcessResult tovak(std::vector<std::string> args) {
        args.push_back("--json");
        return run_tovak(args, {}, 60s, env);
    }
    // A command of the test's own (not an example line); it must succeed.
    json helper(const std::vector<std::string>& args) { return command_result(tovak(args)); }
    ProcessResult wine(const fs::path& exe, const std::vector<std::string>& args) {
        return run_wine(exe, args, {}, 60s, env);
    }
    std::unique_ptr<Subprocess> launch(const fs::path& exe, const std::vector<std::string>& args) {
        return start_wine(exe, args, env);
    }
    // The result of the example line that starts with `start`.
    json result_of(const std::string& start) {
        for (const auto& [line, j] : results)
            if (line.rfind(start, 0) == 0) return j;
        ADD_FAILURE() << "no result of a line starting with: " << start;
        return nullptr;
    }
    // The number of @eN / @tN / @wN refs the session holds.
    json session_status() { return helper({"session", "status"}); }

protected:
    void TearDown() override {
        if (server) server->kill(9);
        server.reset();
        if (setup_app) {
            run_wine(fixture_exe("fixture_console.exe"), {"--close-window", "Setup"});
            setup_app->wait(30s);
        }
        for (const std::string& key : registry_keys) run_wine("reg.exe", {"delete", key, "/f"});
        if (!d_drive.empty()) fs::remove(d_drive);
        browser.reset();
        site.reset();
        WineTest::TearDown();
    }

    void run_group(Group group) {
        for (size_t i = 0; i < kExampleCount; ++i) {
            const Example& e = kExamples[i];
            if (e.group != group) continue;
            ASSERT_TRUE(is_example(e.line)) << "not an example line of SKILL.md (any more): " << e.line;
            run_example(e);
            if (HasFatalFailure() || IsSkipped()) return;
        }
    }

private:
    void run_example(const Example& e) {
        SCOPED_TRACE(e.line);
        // Where a run that overran its time limit was, and how long each line took.
        std::printf("[%6.1f s] %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(),
                    e.line);
        if (e.before) e.before(*this);
        if (HasFatalFailure() || IsSkipped()) return;
        std::string line = e.line;
        for (const auto& [mark, value] : placeholders)
            for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + value.size()))
                line.replace(at, mark.size(), value);
        std::vector<std::string> words = shell_words(line);
        ASSERT_GE(words.size(), 2u);
        ASSERT_EQ(words[0], "tovak");
        words.erase(words.begin());
        if (e.serves) {
            server = start_wine(tovak_windows_exe(), words, env);
            json doc;
            for (int i = 0; i < 300 && !doc.is_object(); ++i) {
                std::this_thread::sleep_for(100ms);
                doc = json::parse(normalize_crlf(server->out_so_far()), nullptr, false);
                if (!server->running()) break;
            }
            ASSERT_TRUE(doc.is_object()) << "no start-up document; stdout:\n"
                                         << server->out_so_far() << "\nstderr:\n" << server->err_so_far();
            results[e.line] = doc;
            if (e.check) e.check(*this, doc);
            return;
        }
        const ProcessResult r = run_tovak(words, {}, 90s, env);
        ASSERT_NE(r.exit_code, 2) << "an argument error:\n" << describe(r);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << describe(r);
        EXPECT_EQ(doc["ok"], true) << describe(r);
        results[e.line] = doc;
        if (e.check) e.check(*this, doc);
    }
};

class DesktopSkillExamples : public SkillExamples {};

// --- stand-ins ---

// A white phone screen of 360 x 640 with each text drawn black at twice the font's size.
std::string phone_screen(SkillExamples& s, const std::vector<std::pair<int, std::string>>& texts) {
    Picture page;
    page.width = 360;
    page.height = 640;
    page.rgba.assign(size_t(page.width) * page.height * 4, 255);
    for (const auto& [y, text] : texts)
        tovak::glyphs::draw_text_rgba(page.rgba, page.width, page.height, text, 20, y, 2, 0, 0, 0);
    const fs::path file = s.folder() / "phone-screen.png";
    write_png(file, page);
    return read_file(file);
}

const char* const kSerial = "R58M1234";

AdbCall on_phone(std::initializer_list<std::string> words) {
    AdbCall call{"-s", kSerial};
    call.insert(call.end(), words.begin(), words.end());
    return call;
}

// A phone on USB with Wi-Fi, a settings screen, a verification code notification
// and an app.
void start_phone(SkillExamples& s) {
    fs::create_directories(s.folder() / "bin");
    s.adb = std::make_unique<FakeAdb>(s.folder() / "bin" / "adb.exe", fixture_exe("fixture_adb.exe"));
    s.env["WINEPATH"] = to_wine_path(s.folder() / "bin");
    FakeAdb& adb = *s.adb;
    adb.answer({"devices", "-l"}, "List of devices attached\r\nR58M1234       device product:a54x model:SM_A546B\r\n\r\n");
    adb.answer({"devices"}, "List of devices attached\r\nR58M1234\tdevice\r\n\r\n");
    adb.answer(on_phone({"shell", "getprop", "ro.product.manufacturer"}), "samsung\r\n");
    adb.answer(on_phone({"shell", "getprop", "ro.build.version.release"}), "14\r\n");
    adb.answer(on_phone({"shell", "wm", "size"}), "Physical size: 360x640\r\n");
    adb.answer(on_phone({"shell", "ip", "-f", "inet", "addr", "show", "wlan0"}),
               "3: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\r\n    inet 192.168.0.12/24 brd 192.168.0.255 "
               "scope global wlan0\r\n");
    adb.answer(on_phone({"tcpip", "5555"}), "restarting in TCP mode port: 5555\r\n");
    adb.answer({"connect", "192.168.0.12:5555"}, "connected to 192.168.0.12:5555\r\n");
    const std::string dump = read_file(source_dir() / "tests" / "fixtures" / "mobile" / "ui_dump.xml");
    adb.answer_prefix(on_phone({"exec-out", "uiautomator"}), dump);
    adb.answer_prefix(on_phone({"shell", "uiautomator"}), "UI hierchary dumped to: /sdcard/window_dump.xml\r\n");
    adb.answer_prefix(on_phone({"shell", "cat"}), dump);
    adb.answer_prefix(on_phone({"shell", "rm"}));
    adb.answer_prefix(on_phone({"shell", "input"}));
    adb.answer(on_phone({"shell", "dumpsys", "activity", "activities"}),
               read_file(source_dir() / "tests" / "fixtures" / "mobile" / "activities.txt"));
    adb.answer(on_phone({"shell", "dumpsys", "notification", "--noredact"}),
               "Current Notification Manager state:\r\n"
               "  NotificationRecord(0x0a1b2c3d: pkg=com.example.bank user=UserHandle{0} id=1)\r\n"
               "    extras={\r\n"
               "      android.title=String (Example Bank)\r\n"
               "      android.text=String (Your verification code is 123456)\r\n"
               "    }\r\n");
    adb.answer(on_phone({"shell", "cmd", "statusbar", "expand-notifications"}), "");
    adb.answer_prefix(on_phone({"shell", "pm", "list", "packages"}), "package:com.example.app\r\n");
    adb.answer_prefix(on_phone({"shell", "monkey"}), "Events injected: 1\r\n");
    adb.answer_prefix(on_phone({"shell", "am", "force-stop"}));
    adb.answer_prefix(on_phone({"shell", "pm", "path"}), "package:/data/app/com.example.app/base.apk\r\n");
}

// The phone's next screen capture: the settings screen, or the opened notification shade.
void settings_shown(SkillExamples& s) {
    s.adb->answer(on_phone({"exec-out", "screencap", "-p"}),
                  phone_screen(s, {{20, "Settings"}, {100, "Wi-Fi"}, {180, "Bluetooth"}, {260, "Display"}}), 0, "",
                  true);
}
void shade_open(SkillExamples& s) {
    s.adb->answer(on_phone({"exec-out", "screencap", "-p"}),
                  phone_screen(s, {{20, "12:30 Mon"}, {100, "Example Bank"}, {130, "Your verification code"}}), 0, "",
                  true);
}

// winget (fixture_console printing a table file) and installers on drive D:.
// Both take the arguments they are given and succeed, as the real ones do for
// the lines' packages.
void start_apps(SkillExamples& s) {
    const fs::path bin = s.folder() / "bin";
    fs::create_directories(bin);
    fs::copy_file(fixture_exe("fixture_console.exe"), bin / "winget.exe");
    s.env["WINEPATH"] = to_wine_path(bin);
    s.env["FIXTURE_CONSOLE_EXIT"] = "0";
    // Drive D: of the prefix is this test's folder "d" (as winecfg maps drives).
    const fs::path d = s.folder() / "d";
    fs::create_directories(d / "dl");
    fs::copy_file(fixture_exe("fixture_console.exe"), d / "dl" / "setup.exe");
    const auto& wine_env = wine_environment();
    const fs::path prefix = wine_env.at("WINEPREFIX").value_or("");
    s.d_drive = prefix / "dosdevices" / "d:";
    std::error_code ec;
    fs::remove(s.d_drive, ec);
    fs::create_directory_symlink(d, s.d_drive);
    // A registered 7-Zip whose uninstaller is fixture_console (the winget copy).
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovakSkill7Zip" +
                            std::to_string(::getpid());
    const std::string uninstaller = "\"" + to_wine_path(bin / "winget.exe") + "\" --echo-args removed";
    for (const std::vector<std::string>& add :
         {std::vector<std::string>{"add", key, "/v", "DisplayName", "/d", "7-Zip", "/f"},
          std::vector<std::string>{"add", key, "/v", "UninstallString", "/d", uninstaller, "/f"}}) {
        ProcessResult r = s.wine("reg.exe", add);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
    }
    s.registry_keys.push_back(key);
}

// What winget prints for the next lines.
void winget_prints(SkillExamples& s, const std::string& fixture) {
    const fs::path copy = s.folder() / fixture;
    fs::copy_file(source_dir() / "tests" / "fixtures" / "apps" / fixture, copy, fs::copy_options::overwrite_existing);
    s.env["FIXTURE_CONSOLE_STDOUT"] = to_wine_path(copy);
}

// --- the stand-in web sites ---

const char* const kNav = "<nav><a href=\"https://example.com/\">Home</a></nav>";

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + kNav +
           body + "</body></html>";
}

HttpReply site_reply(const std::string& method, const std::string& host, const std::string& target,
                     const std::string&) {
    const std::string path = target.substr(0, target.find('?'));
    auto html = [](const std::string& body) { return HttpReply{200, body, "text/html; charset=utf-8"}; };
    if (host == "example.com" && path == "/") {
        return html(page("Example Domain",
                         "<h1>Welcome</h1>"
                         "<label for=\"q\">Search</label><input id=\"q\" name=\"q\">"
                         "<button id=\"signin\" onclick=\"out.textContent='signin'\">Sign in</button>"
                         "<button class=\"primary\" onclick=\"out.textContent='next'\">Next</button>"
                         "<input id=\"email\" type=\"email\" placeholder=\"Email\">"
                         "<button id=\"go\" onclick=\"out.textContent='search:'+q.value\">Go</button>"
                         "<input id=\"file\" type=\"file\" onchange=\"out.textContent='files:'+this.files.length\">"
                         "<textarea id=\"note\"></textarea>"
                         "<select id=\"country\"><option value=\"US\">United States</option>"
                         "<option value=\"KR\">Korea</option></select>"
                         "<p id=\"out\"></p><div style=\"height:3000px\"></div>"));
    }
    if (host == "accounts.example.com" && path == "/") return html(page("Accounts", "<a href=\"/login\">Sign in</a>"));
    if (host == "accounts.example.com" && path == "/login") {
        return html(page("Sign in", "<form method=\"post\" action=\"/session\">"
                                    "<label>Email <input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
                                    "<label>Password <input name=\"password\" type=\"password\"></label>"
                                    "<button type=\"submit\">Sign in</button></form>"));
    }
    if (host == "accounts.example.com" && path == "/session") return html(page("Welcome back", "<p>Signed in</p>"));
    if (host == "mail.example.com") return html(page("Inbox", "<h1>Inbox</h1><p>No new mail</p>"));
    if (host == "billing.example.com" && path == "/login") return html(page("Signed in", "<p>Invoices</p>"));
    if (host == "billing.example.com") {
        return html(page("Billing", "<form method=\"post\" action=\"/login\">"
                                    "<label>Email <input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
                                    "<label>Password <input name=\"password\" type=\"password\"></label>"
                                    "<button type=\"submit\">Sign in</button></form>"
                                    "<a href=\"/invoices\">Invoices</a>"));
    }
    if (host == "telecom.example.com") return html(page("Telecom", "<a href=\"/bills\">Bills</a>"));
    return HttpReply{404, "not here", "text/plain"};
}

void start_browser(SkillExamples& s) {
    if (!chromium_installed()) GTEST_SKIP() << kChromium << " is not installed";
    s.site = std::make_unique<TlsSite>(site_reply);
    s.browser = std::make_unique<HeadlessChromium>(s.site->chromium_flags());
    ASSERT_NE(s.browser->port(), 0) << "the browser did not report its DevTools port";
    s.env["TOVAK_CDP_PORT"] = std::to_string(s.browser->port());
    s.env["BILLING_USER"] = "billing-user@example.com";
    s.env["BILLING_PASS"] = "billing-secret-42";
    s.env["ACCOUNT_USER"] = "account-user@example.com";
    s.env["ACCOUNT_PASS"] = "account-secret-17";
}

std::string page_eval(SkillExamples& s, const std::string& expression) {
    json r = s.helper({"web", "eval", expression});
    return r["value"].is_string() ? r["value"].get<std::string>() : r["value"].dump();
}

// Whether the site got the request ("METHOD host path"), waiting up to `patience`
// for one that a background tab may still make.
bool site_was_asked(SkillExamples& s, const std::string& request, std::chrono::milliseconds patience = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        for (const std::string& r : s.site->requests())
            if (r == request) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// --- the installer window ---

void start_setup(SkillExamples& s) {
    s.setup_log = std::make_unique<FixtureLog>(s.folder() / "setup.log");
    s.setup_app = s.launch(fixture_exe("fixture_app.exe"),
                           {"--title", "Setup", "--controls", "extra", "--button", "Next", "--caption",
                            "Installation complete", "--caption", "Next", "--x", "300", "--y", "200", "--log",
                            to_wine_path(s.setup_log->path())});
    ASSERT_TRUE(s.setup_log->wait_for("ready", 60s)) << s.setup_log->text();
}

bool logged_since(SkillExamples& s, size_t from, const std::string& line) {
    for (int i = 0; i < 100; ++i) {
        const auto lines = s.setup_log->lines();
        for (size_t k = from; k < lines.size(); ++k)
            if (lines[k] == line) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

size_t log_size(SkillExamples& s) { return s.setup_log->lines().size(); }

void mark_log(SkillExamples& s) { s.log_mark = log_size(s); }

}  // namespace

// The table. Its order is the order the lines run in within their group.
namespace {

const Example kExamples[] = {
    // --- system, logs, session, skill, knowledge, watch, resume ---
    {Group::System, "tovak sys info --json                      # OS, host, user, CPU, memory, displays, cursor, foreground window",
     nullptr, +[](SkillExamples&, json j) {
         for (const char* key : {"os", "hostname", "cpu_count", "displays", "cursor"})
             EXPECT_TRUE(j.contains(key)) << key << " missing: " << j.dump(1);
     }},
    {Group::System, "tovak sys displays --json                  # monitors with DPI and scale", nullptr,
     +[](SkillExamples&, json j) {
         ASSERT_FALSE(j["displays"].empty()) << j.dump(1);
         EXPECT_TRUE(j["displays"][0].contains("dpi") && j["displays"][0].contains("scale")) << j.dump(1);
     }},
    {Group::System, "tovak sys service-list --query spooler --json"},
    {Group::System, "tovak sys startup-list --json"},
    {Group::System, "tovak sys startup-add MyTool \"C:\\Tools\\tool.exe --tray\" --json", nullptr,
     +[](SkillExamples& s, json) {
         json list = s.helper({"sys", "startup-list"});
         EXPECT_TRUE(contains(list.dump(), "C:\\\\Tools\\\\tool.exe --tray")) << list.dump(1);
     }},
    {Group::System, "tovak sys startup-remove MyTool --json", nullptr, +[](SkillExamples& s, json) {
         EXPECT_FALSE(contains(s.helper({"sys", "startup-list"}).dump(), "MyTool"));
     }},
    {Group::System, "tovak sys env-get PATH --json"},
    {Group::System, "tovak sys env-set MY_VAR value --json      # persistent, user scope (--machine for all users)",
     nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(contains(s.helper({"sys", "env-get", "MY_VAR"}).dump(), "\"value\""));
     }},
    {Group::System, "tovak log list --limit 20 --json           # the permanent JSONL action audit log", nullptr,
     +[](SkillExamples&, json j) { EXPECT_FALSE(j["entries"].empty()) << j.dump(1); }},
    {Group::System, "tovak log list --errors --json              # failed actions only",
     +[](SkillExamples& s) { EXPECT_EQ(s.tovak({"window", "focus", "No Such Window Anywhere"}).exit_code, 1); },
     +[](SkillExamples&, json j) {
         EXPECT_FALSE(j["entries"].empty()) << j.dump(1);
         for (json e : j["entries"]) EXPECT_EQ(e["ok"], false) << e.dump();
     }},
    {Group::System, "tovak log list --grep install --json"},
    {Group::System, "tovak log stats --json"},
    {Group::System, "tovak log config --json                    # where logs and settings are stored", nullptr,
     +[](SkillExamples& s, json j) { EXPECT_EQ(j["storage_dir"], to_wine_path(s.folder() / "storage")); }},
    {Group::System, "tovak session status --json                # bound refs and session file", nullptr,
     +[](SkillExamples& s, json j) { EXPECT_EQ(j["session_path"], to_wine_path(s.folder() / "session.json")); }},
    {Group::System, "tovak session history --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_GT(j["count"], 0) << j.dump(1); }},
    // The file says: no command records an undo entry, so there is nothing to replay.
    {Group::System, "tovak session undo --json                  # replays the newest undo entry of the session file",
     nullptr, +[](SkillExamples&, json j) {
         EXPECT_EQ(j["undone"], false);
         EXPECT_EQ(j["message"], "Nothing to undo");
     }},
    {Group::System, "tovak session redo --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["redone"], false); }},
    {Group::System, "tovak skill install --json                 # all agents (agy, claude, codex)", nullptr,
     +[](SkillExamples&, json j) {
         ASSERT_EQ(j["installed"].size(), 3u) << j.dump(1);
         EXPECT_EQ(j["installed"][0]["agent"], "agy");
         EXPECT_EQ(j["installed"][2]["agent"], "codex");
     }},
    {Group::System, "tovak skill install claude --json", nullptr, +[](SkillExamples&, json j) {
         ASSERT_EQ(j["installed"].size(), 1u);
         EXPECT_EQ(j["installed"][0]["agent"], "claude");
     }},
    {Group::System, "tovak skill status --json                  # installed copies and whether they match", nullptr,
     +[](SkillExamples&, json j) {
         for (const char* agent : {"agy", "claude", "codex"}) EXPECT_EQ(j["targets"][agent]["in_sync"], true) << agent;
     }},
    {Group::System, "tovak kb list --json"},
    {Group::System, "tovak kb set gimp --prefer-dark true --popup-title \"Tip of the Day\" --popup-key escape --json"},
    {Group::System, "tovak kb set gimp --shortcut scale_confirm=alt+s --note theme=dark --json"},
    {Group::System, "tovak kb get gimp --json", nullptr, +[](SkillExamples&, json j) {
         json e = j["entry"];
         EXPECT_EQ(e["prefer_dark_ocr"], true) << j.dump(1);
         EXPECT_EQ(e["known_popups"][0]["dismiss_key"], "escape");
         EXPECT_EQ(e["shortcuts"]["scale_confirm"], json::array({"alt+s"}));
         EXPECT_EQ(e["notes"]["theme"], "dark");
     }},
    {Group::System, "tovak kb clear gimp --json                 # no app: clear every entry", nullptr,
     +[](SkillExamples& s, json) { EXPECT_FALSE(contains(s.helper({"kb", "list"}).dump(), "gimp")); }},
    {Group::System, "tovak watch start --json                   # background daemon, 350 ms (--interval-ms, --no-ocr, --max-secs)",
     nullptr, +[](SkillExamples&, json j) {
         EXPECT_EQ(j["started"], true);
         EXPECT_EQ(j["interval_ms"], 350);
     }},
    {Group::System, "tovak watch status --json                  # running or not, the latest cached snapshot",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["running_pid"], s.result_of("tovak watch start")["pid"]) << j.dump(1);
     }},
    {Group::System, "tovak watch stop --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["stopped"], true); }},
    {Group::System, "tovak resume autologon --json                      # status"},
    {Group::System, "tovak resume add --agent claude --prompt \"Continue the setup after the reboot\" --json",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["task"]["agent"], "claude");
         EXPECT_EQ(j["task"]["prompt"], "Continue the setup after the reboot");
         s.placeholders["<ID>"] = j["task"]["id"].get<std::string>();
     }},
    {Group::System, "tovak resume add --agent command --command \"Restart-Service spooler\" --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["task"]["command"], "Restart-Service spooler"); }},
    {Group::System, "tovak resume list --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["tasks"].size(), 2u) << j.dump(1); }},
    {Group::System, "tovak resume cancel \"<ID>\" --json                  # an id from resume add or resume list",
     nullptr, +[](SkillExamples& s, json) {
         bool cancelled = false;
         json list = s.helper({"resume", "list"});
         for (json t : list["tasks"])
             cancelled |= t["id"] == s.placeholders["<ID>"] && t["status"] == "cancelled";
         EXPECT_TRUE(cancelled);
     }},
    {Group::System, "tovak resume clear --json                          # completed and failed tasks (--all for every task)"},
    // Wine has no task scheduler: "registered" is false here, and the command says so.
    {Group::System, "tovak resume register-boot --json                  # make sure the logon task exists (\"registered\")",
     nullptr, +[](SkillExamples&, json j) { EXPECT_TRUE(j["registered"].is_boolean()) << j.dump(1); }},
    {Group::System, "tovak resume run-pending --json                    # run the pending tasks now"},
    {Group::System, "tovak resume reboot --delay-sec 30 --dry-run --json  # always try --dry-run first", nullptr,
     +[](SkillExamples&, json j) {
         EXPECT_EQ(j["dry_run"], true);
         EXPECT_EQ(j["delay_sec"], 30);
     }},

    // --- software ---
    {Group::Apps, "tovak app installed --query 7-zip --json           # registry Uninstall keys, all scopes",
     start_apps, +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "\"7-Zip\"")) << j.dump(1); }},
    {Group::Apps, "tovak app search chrome --json                     # winget search (-n to change the limit)",
     +[](SkillExamples& s) { winget_prints(s, "search_en.txt"); },
     +[](SkillExamples&, json j) { EXPECT_GT(j["count"], 0) << j.dump(1); }},
    {Group::Apps, "tovak app upgrades --json", +[](SkillExamples& s) { winget_prints(s, "upgrade_en.txt"); },
     +[](SkillExamples& s, json j) {
         EXPECT_GT(j["count"], 0) << j.dump(1);
         s.env.erase("FIXTURE_CONSOLE_STDOUT");
     }},
    {Group::Apps, "tovak app install Git.Git --json                   # winget package id"},
    {Group::Apps, "tovak app install \"D:\\dl\\setup.exe\" --location \"D:\\Apps\\Tool\" --all-users-shortcuts --json",
     nullptr, +[](SkillExamples&, json j) {
         EXPECT_EQ(j["args"], "/S /D=D:\\Apps\\Tool") << j.dump(1);
         EXPECT_EQ(j["result"]["returncode"], 0) << j.dump(1);
     }},
    {Group::Apps, "tovak app update --all --json"},
    {Group::Apps, "tovak app update Git.Git --json"},
    {Group::Apps, "tovak app uninstall \"7-Zip\" --json                 # registered uninstaller, else winget",
     nullptr, +[](SkillExamples&, json j) {
         EXPECT_EQ(j["mode"], "registry_uninstall") << j.dump(1);
         EXPECT_EQ(j["result"]["stdout"], "removed") << j.dump(1);
     }},

    // --- phone ---
    {Group::Phone, "tovak mobile devices --json", start_phone, +[](SkillExamples&, json j) {
         ASSERT_EQ(j["count"], 1) << j.dump(1);
         EXPECT_EQ(j["devices"][0]["serial"], kSerial);
     }},
    {Group::Phone, "tovak mobile wifi --json                   # switch a USB device to wireless debugging", nullptr,
     +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["wireless_serial"], "192.168.0.12:5555") << j.dump(1);
         EXPECT_TRUE(s.adb->called(on_phone({"tcpip", "5555"})));
     }},
    {Group::Phone, "tovak mobile connect 192.168.0.12:5555 --json   # --pair-code for wireless pairing", nullptr,
     +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["connected"], true) << j.dump(1);
         // The phone is on USB for the lines below.
         s.helper({"mobile", "devices"});
     }},
    {Group::Phone, "tovak mobile ui --interactive --json       # binds @m1, @m2 ...", nullptr,
     +[](SkillExamples&, json j) { EXPECT_GE(j["count"], 4) << j.dump(1); }},
    {Group::Phone, "tovak mobile tap @m4 --json                # or visible text, or \"x,y\"", nullptr,
     +[](SkillExamples& s, json) {
         const AdbCall last = s.adb->calls().back();
         EXPECT_TRUE(last.size() == 7 && last[4] == "tap") << joined(last);
     }},
    {Group::Phone, "tovak mobile type \"hello\" --enter --json", nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(s.adb->called(on_phone({"shell", "input", "text", "hello"})));
     }},
    {Group::Phone, "tovak mobile scroll up --json"},
    {Group::Phone, "tovak mobile swipe 500 1600 500 400 --json"},
    {Group::Phone, "tovak mobile key home --json", nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(s.adb->called(on_phone({"shell", "input", "keyevent", "3"})));
     }},
    {Group::Phone, "tovak mobile screen --output phone.png --json", settings_shown, +[](SkillExamples& s, json) {
         EXPECT_EQ(read_file(s.folder() / "phone.png"), read_file(s.folder() / "phone-screen.png"));
     }},
    {Group::Phone, "tovak mobile ocr --json                    # screen capture and OCR in one step, binds @m1, @m2 ...",
     settings_shown, +[](SkillExamples&, json j) {
         ASSERT_GE(j["lines"].size(), 4u) << j.dump(1);
         EXPECT_EQ(j["lines"][2]["ref"], "@m3");
         EXPECT_EQ(j["lines"][2]["text"], "Bluetooth");
     }},
    {Group::Phone, "tovak mobile notifications --limit 20 --json", nullptr, +[](SkillExamples&, json j) {
         ASSERT_EQ(j["count"], 1) << j.dump(1);
         EXPECT_EQ(j["notifications"][0]["text"], "Your verification code is 123456");
     }},
    {Group::Phone, "tovak mobile open-notification \"verification code\" --json", shade_open,
     +[](SkillExamples& s, json j) {
         // a line of the notification, tapped on the opened shade
         const std::string line = j["tapped_line"].is_string() ? j["tapped_line"].get<std::string>() : "";
         EXPECT_TRUE(line == "Example Bank" || line == "Your verification code") << j.dump(1);
         EXPECT_EQ(s.adb->calls().back().at(4), "tap");
     }},
    {Group::Phone, "tovak mobile app list --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "com.example.app")) << j.dump(1); }},
    {Group::Phone, "tovak mobile app current --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "com.android.settings")) << j.dump(1); }},
    {Group::Phone, "tovak mobile app open com.example.app --json"},
    {Group::Phone, "tovak mobile app stop com.example.app --json", nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(s.adb->called(on_phone({"shell", "am", "force-stop", "com.example.app"})));
     }},
    {Group::Phone, "tovak mobile batch --steps \"[{\\\"action\\\":\\\"key\\\",\\\"key\\\":\\\"home\\\"}]\" --json"},

    // --- browser, task router, viewers ---
    {Group::Browser, "tovak web launch --headless --json         # a new headless browser (no display needed); a running one stays as it is", start_browser,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["already_running"], true) << j.dump(1); }},
    // On a running browser: a new tab, and the browser stays headless.
    {Group::Browser, "tovak web launch --url https://example.com --visible --json   # a new visible browser; a running one gets a new tab",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["already_running"], true);
         EXPECT_EQ(j["opened_tab"]["url"], "https://example.com/") << j.dump(1);
         EXPECT_EQ(s.helper({"web", "visible", "status"})["headless"], true);
     }},
    {Group::Browser, "tovak web visible status --json            # toggle, on, off or status", nullptr,
     +[](SkillExamples&, json j) {
         EXPECT_EQ(j["running"], true);
         EXPECT_EQ(j["visible"], false);
     }},
    {Group::Browser, "tovak web status --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["cdp_connected"], true); }},
    {Group::Browser, "tovak web tabs --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "https://example.com/")) << j.dump(1); }},
    {Group::Browser, "tovak web open https://mail.example.com --new-tab --json", nullptr,
     +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["url"], "https://mail.example.com/") << j.dump(1);
         EXPECT_TRUE(site_was_asked(s, "GET mail.example.com /"));
     }},
    {Group::Browser, "tovak web open https://example.com --json  # navigate the current tab (reuses a matching prefetched tab)",
     nullptr, +[](SkillExamples&, json j) { EXPECT_EQ(j["title"], "Example Domain") << j.dump(1); }},
    {Group::Browser, "tovak web back --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "location.host"), "mail.example.com"); }},
    {Group::Browser, "tovak web forward --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "location.host"), "example.com"); }},
    {Group::Browser, "tovak web reload --ignore-cache --json"},
    {Group::Browser, "tovak web tree --json                      # binds @w1, @w2 ... (--all for non-interactive elements too)",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_EQ(s.session_status()["web_ref_count"], j["elements"].size());
     }},
    {Group::Browser, "tovak web click @w3 --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "out.textContent"), "signin"); }},
    {Group::Browser, "tovak web type @w5 \"me@example.com\" --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "email.value"), "me@example.com"); }},
    {Group::Browser, "tovak web select @w9 --value \"Korea\" --json   # by value or visible label", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "country.value"), "KR"); }},
    // Every element it read is bound, so the matches keep refs into that whole list.
    {Group::Browser, "tovak web find --text \"Sign in\" --json     # or --role button; binds all it read",
     nullptr, +[](SkillExamples& s, json j) {
         ASSERT_EQ(j["count"], 1) << j.dump(1);
         const std::string ref = j["matches"][0]["ref"];
         EXPECT_GT(s.session_status()["web_ref_count"], std::stoi(ref.substr(2)) - 1);
         EXPECT_GT(s.session_status()["web_ref_count"], 1);
     }},
    // Matched against the selectors tovak made: the email field's is "#email".
    {Group::Browser, "tovak web find --selector email --json     # a piece of the selector tovak made (#email, input[name=\"email\"]), not CSS",
     nullptr, +[](SkillExamples&, json j) {
         ASSERT_EQ(j["count"], 1) << j.dump(1);
         EXPECT_EQ(j["matches"][0]["selector"], "#email");
     }},
    {Group::Browser, "tovak web text --json                      # readable page text (--selector for one element)",
     nullptr, +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "Welcome")) << j.dump(1); }},
    {Group::Browser, "tovak web click --text \"Next\" --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "out.textContent"), "next"); }},
    // The same button by its class: CSS, unlike the selector of `web find`.
    {Group::Browser, "tovak web click --selector \"button.primary\" --json   # CSS",
     +[](SkillExamples& s) { s.helper({"web", "eval", "out.textContent = ''"}); },
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "out.textContent"), "next"); }},
    {Group::Browser, "tovak web type \"secret words\" --label \"Search\" --enter --json", nullptr,
     +[](SkillExamples& s, json j) { EXPECT_EQ(page_eval(s, "q.value"), "secret words") << j.dump(1); }},
    {Group::Browser, "tovak web scroll down --amount 800 --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_NE(page_eval(s, "String(scrollY)"), "0"); }},
    {Group::Browser, "tovak web wait --text \"Welcome\" --timeout-ms 15000 --json"},
    {Group::Browser, "tovak web wait --selector \"#spinner\" --gone --json"},
    {Group::Browser, "tovak web dialog accept --json             # or dismiss; --text answers a prompt()",
     +[](SkillExamples& s) {
         s.helper({"web", "eval", "setTimeout(() => { out.textContent = 'left:' + confirm('Leave this page?'); }, 50), 1"});
         std::this_thread::sleep_for(500ms);
     },
     +[](SkillExamples& s, json) { EXPECT_EQ(page_eval(s, "out.textContent"), "left:true"); }},
    {Group::Browser, "tovak web eval \"document.title\" --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["value"], "Example Domain") << j.dump(1); }},
    {Group::Browser, "tovak web screenshot --output page.png --full-page --json", nullptr,
     +[](SkillExamples& s, json) { EXPECT_GT(read_image(s.folder() / "page.png").height, 3000); }},
    {Group::Browser, "tovak web batch --steps '[{\"action\":\"open\",\"url\":\"https://example.com\"},{\"action\":\"fill\",\"selector\":\"#q\",\"text\":\"tovak\"},{\"action\":\"click\",\"text\":\"Go\"}]' --json",
     nullptr, +[](SkillExamples& s, json j) { EXPECT_EQ(page_eval(s, "out.textContent"), "search:tovak") << j.dump(1); }},
    {Group::Browser, "tovak web stream --port 18910 --json      # live tab viewer on 127.0.0.1:18910 with a token (--cdp-port: the browser)",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_TRUE(contains(j.dump(), "127.0.0.1:18910")) << j.dump(1);
         EXPECT_TRUE(contains(j.dump(), "token")) << j.dump(1);
         s.server->kill(9);
         s.server.reset();
     },
     true},
    {Group::Browser, "tovak web close-tab --tab example.com --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "example.com")) << j.dump(1); }},
    {Group::Browser, "tovak route plan \"download the latest invoice\" --url https://billing.example.com --json",
     nullptr, +[](SkillExamples&, json j) { EXPECT_FALSE(j["units"].empty()) << j.dump(1); }},
    // Without --submit the run stops at the checkpoint: the login form is filled, never sent.
    {Group::Browser, "tovak route run \"log in and open invoices\" --url https://billing.example.com --user-env BILLING_USER --pass-env BILLING_PASS --json",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_FALSE(contains(j.dump(), "billing-secret-42")) << j.dump(1);
         EXPECT_FALSE(contains(j.dump(), "billing-user@example.com")) << j.dump(1);
         EXPECT_FALSE(site_was_asked(s, "POST billing.example.com /login", 0ms));
     }},
    // With --submit the login form is sent; the credentials still show nowhere.
    {Group::Browser, "tovak route run \"log in\" --url https://accounts.example.com --follow \"Sign in\" --user-env ACCOUNT_USER --pass-env ACCOUNT_PASS --submit --json   # also sends the login form",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_TRUE(site_was_asked(s, "POST accounts.example.com /session")) << j.dump(1) << "\n"
                                                                              << joined(s.site->requests());
         EXPECT_FALSE(contains(j.dump(), "account-secret-17")) << j.dump(1);
     }},
    {Group::Browser, "tovak route prefetch \"pay the phone bill\" --url https://telecom.example.com --prefetch-url https://telecom.example.com/bills --json",
     nullptr, +[](SkillExamples& s, json) { EXPECT_TRUE(site_was_asked(s, "GET telecom.example.com /bills")); }},
    {Group::Browser, "tovak route prefetch \"read the invoice\" --prefetch-plan '[{\"kind\":\"cdp_background_tab\",\"target\":\"https://billing.example.com/invoices\"}]' --json",
     nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(site_was_asked(s, "GET billing.example.com /invoices"));
     }},
    {Group::Browser, "tovak view serve --json                    # serve this desktop: 127.0.0.1:18900, 15 fps, quality 50, scale 0.75",
     nullptr, +[](SkillExamples&, json j) {
         const std::string doc = j.dump();
         EXPECT_TRUE(contains(doc, "127.0.0.1:18900")) << doc;
         EXPECT_EQ(j["fps"], 15) << doc;
         EXPECT_EQ(j["quality"], 50) << doc;
         EXPECT_EQ(j["scale"], 0.75) << doc;
     },
     true},
    {Group::Browser, "tovak view status --json                   # a viewer server answering on 127.0.0.1:18900",
     nullptr, +[](SkillExamples& s, json) {
         s.server->kill(9);
         s.server.reset();
     }},

    // --- the desktop: Wine's notepad, then the Setup window ---
    {Group::Desktop, "tovak process run notepad.exe --json", start_setup, +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["started"], true) << j.dump(1);
         // its window may come after the command's own short look for it
         s.helper({"wait", "window", "--title", "Notepad", "--timeout-ms", "30000"});
     }},
    // Its hyphen options reach the program after `--`; --wait answers what it printed.
    {Group::Desktop,
     "tovak process run --json --wait --timeout 30 powershell -- -NoProfile -Command \"Get-Date\"   # waits; answers "
     "returncode, stdout, stderr",
     nullptr, +[](SkillExamples&, json j) {
         EXPECT_TRUE(j["returncode"].is_number_integer()) << j.dump(1);
         EXPECT_TRUE(j["stdout"].is_string() && j["stderr"].is_string()) << j.dump(1);
         EXPECT_FALSE(j.contains("started")) << j.dump(1);
     }},
    {Group::Desktop, "tovak window list --json                   # visible top-level windows", nullptr,
     +[](SkillExamples&, json j) {
         const std::string all = j.dump();
         EXPECT_TRUE(contains(all, "\"Setup\"") && contains(all, "Notepad")) << all;
     }},
    {Group::Desktop, "tovak window focus \"Notepad\" --json        # title substring, decimal handle or 0x hex handle",
     nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(contains(s.helper({"window", "active"})["window"]["title"].get<std::string>(), "Notepad"));
     }},
    {Group::Desktop, "tovak window active --json                 # the foreground window", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j["window"]["title"].get<std::string>(), "Notepad")); }},
    {Group::Desktop, "tovak window focus --process notepad.exe --json"},
    {Group::Desktop, "tovak window move \"Notepad\" --x 0 --y 0 --width 1200 --height 800 --json", nullptr,
     +[](SkillExamples& s, json) {
         json w = s.helper({"window", "list", "--process", "notepad.exe"})["windows"][0];
         EXPECT_EQ(w["rect"]["width"], 1200) << w.dump(1);
         EXPECT_EQ(w["rect"]["height"], 800) << w.dump(1);
     }},
    {Group::Desktop, "tovak window minimize \"Notepad\" --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["window"]["state"], "minimized") << j.dump(1); }},
    {Group::Desktop, "tovak window maximize \"Notepad\" --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["window"]["state"], "maximized") << j.dump(1); }},
    {Group::Desktop, "tovak window restore \"Notepad\" --json", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["window"]["state"], "normal") << j.dump(1); }},
    {Group::Desktop, "tovak window topmost \"Notepad\" --json      # --off to clear", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["window"]["is_topmost"], true) << j.dump(1); }},
    {Group::Desktop, "tovak window close \"Notepad\" --json        # asks it to close; --force ends its process",
     nullptr, +[](SkillExamples& s, json) {
         s.helper({"wait", "window", "--title", "Notepad", "--gone", "--timeout-ms", "10000"});
     }},
    // Escape in the foreground window until Setup has the focus.
    {Group::Desktop, "tovak window dismiss \"Setup\" --json        # Escape until \"Setup\" has the focus again",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["target_focused"], true) << j.dump(1);
         EXPECT_EQ(j["active_window"]["title"], "Setup") << j.dump(1);
         // With no such window it still presses Escape, in the window that has the focus.
         const size_t before = log_size(s);
         json none = s.helper({"window", "dismiss", "No Such Window Anywhere"});
         EXPECT_EQ(none["target_focused"], false) << none.dump(1);
         EXPECT_GE(none["escapes_sent"], 1) << none.dump(1);
         EXPECT_TRUE(logged_since(s, before, "keydown 27")) << s.setup_log->text();
     }},
    {Group::Desktop, "tovak ui tree --window \"Setup\" --interactive --json      # binds @e1, @e2 ... to the window's controls",
     nullptr, +[](SkillExamples& s, json j) {
         // The refs the lines below use name the controls they say.
         json e = j["elements"];
         ASSERT_GE(e.size(), 10u) << j.dump(1);
         EXPECT_EQ(e[0]["control_type"], "Edit");
         EXPECT_EQ(e[1]["name"], "Next");
         EXPECT_EQ(e[2]["control_type"], "CheckBox");
         EXPECT_EQ(e[9]["control_type"], "ComboBox");
         EXPECT_EQ(s.session_status()["ui_ref_count"], e.size());
     }},
    {Group::Desktop, "tovak ui type @e1 \"C:\\Program Files\\Tool\" --json         # sets the text of an edit field",
     nullptr, +[](SkillExamples& s, json) {
         EXPECT_TRUE(s.setup_log->wait_for("text:C:\\Program Files\\Tool")) << s.setup_log->text();
     }},
    {Group::Desktop, "tovak ui click @e2 --json", mark_log,
     +[](SkillExamples& s, json) { EXPECT_TRUE(logged_since(s, s.log_mark, "click")); }},
    {Group::Desktop, "tovak ui toggle @e3 --state on --json                     # on, off or toggle", nullptr,
     +[](SkillExamples& s, json) { EXPECT_TRUE(s.setup_log->wait_for("check 1")); }},
    {Group::Desktop, "tovak ui select @e10 --item \"March\" --json                # an item of a combo box, list or tab",
     nullptr, +[](SkillExamples& s, json) { EXPECT_TRUE(s.setup_log->wait_for("pick March")); }},
    {Group::Desktop, "tovak ui click --name \"Next\" --window \"Setup\" --json      # by name, without refs", mark_log,
     +[](SkillExamples& s, json) { EXPECT_TRUE(logged_since(s, s.log_mark, "click")); }},
    // Matches only: the whole @eN table is replaced.
    {Group::Desktop, "tovak ui find --name \"Next\" --window \"Setup\" --json       # binds the matches as @e1 ...",
     nullptr, +[](SkillExamples& s, json j) {
         ASSERT_EQ(j["match_count"], 1) << j.dump(1);
         EXPECT_EQ(j["matches"][0]["ref"], "@e1");
         EXPECT_EQ(s.session_status()["ui_ref_count"], 1);
     }},
    {Group::Desktop, "tovak ui scroll down --window \"Setup\" --clicks 5 --json"},
    {Group::Desktop, "tovak ui inspect 640 480 --json                           # the element under a screen point"},
    // An annotated capture binds @eN too (the OCR lines below read its file).
    {Group::Desktop, "tovak screen capture --window \"Setup\" --annotate --grid --output shot.png --json   # also binds @eN",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_GT(j["annotated_count"], 1) << j.dump(1);
         EXPECT_EQ(s.session_status()["ui_ref_count"], j["annotated_count"]);
         EXPECT_TRUE(fs::is_regular_file(s.folder() / "shot.png"));
         // and so does a preview capture, as the file says
         s.helper({"ui", "find", "--name", "Next", "--window", "Setup"});
         json preview = s.helper({"preview", "capture", "--window", "Setup", "--output-dir",
                                  to_wine_path(s.folder() / "previews")});
         EXPECT_GT(preview["annotated_count"], 1) << preview.dump(1);
         EXPECT_EQ(s.session_status()["ui_ref_count"], preview["annotated_count"]);
     }},
    {Group::Desktop, "tovak ocr read --window \"Setup\" --json     # binds @t1, @t2 ... (replaces the @tN table)",
     nullptr, +[](SkillExamples& s, json j) {
         EXPECT_TRUE(contains(j.dump(), "Installation complete")) << j.dump(1);
         EXPECT_EQ(s.session_status()["ocr_ref_count"], j["lines"].size());
     }},
    {Group::Desktop, "tovak ocr find \"Next\" --window \"Setup\" --click --json", mark_log,
     +[](SkillExamples& s, json) {
         // the painted "Next": the second caption, 160 pixels wide at (10, 228)
         bool clicked = false;
         const auto lines = s.setup_log->lines();
         for (size_t k = s.log_mark; k < lines.size(); ++k) {
             int x = 0, y = 0;
             if (std::sscanf(lines[k].c_str(), "lbuttondown %d %d", &x, &y) == 2)
                 clicked |= x >= 10 && x < 70 && y >= 228 && y < 254;
         }
         EXPECT_TRUE(clicked) << s.setup_log->text();
     }},
    {Group::Desktop, "tovak ocr read --image shot.png --json     # a saved screenshot", nullptr,
     +[](SkillExamples&, json j) { EXPECT_TRUE(contains(j.dump(), "Invoice 42")) << j.dump(1); }},
    {Group::Desktop, "tovak screen pixel 100 200 --json"},
    {Group::Desktop, "tovak mouse pos --json"},
    {Group::Desktop, "tovak mouse move 500 300 --json", nullptr, +[](SkillExamples& s, json) {
         json p = s.helper({"mouse", "pos"});
         EXPECT_EQ(p["x"], 500);
         EXPECT_EQ(p["y"], 300);
     }},
    {Group::Desktop, "tovak mouse click 500 300 --json"},
    {Group::Desktop, "tovak mouse click @t3 --json                # the centre of a ref (@eN, @tN or @wN)", mark_log,
     +[](SkillExamples& s, json) {
         // @t3 of the last OCR read: the caption "Installation complete" at (10, 196)
         bool clicked = false;
         const auto lines = s.setup_log->lines();
         for (size_t k = s.log_mark; k < lines.size(); ++k) {
             int x = 0, y = 0;
             if (std::sscanf(lines[k].c_str(), "lbuttondown %d %d", &x, &y) == 2)
                 clicked |= x > 100 && x < 200 && y >= 196 && y < 222;
         }
         EXPECT_TRUE(clicked) << s.setup_log->text();
     }},
    {Group::Desktop, "tovak mouse double-click 500 300 --json"},
    {Group::Desktop, "tovak mouse right-click 500 300 --json"},
    {Group::Desktop, "tovak mouse drag 100 100 400 400 --json"},
    {Group::Desktop, "tovak mouse scroll 3 --json                 # positive up, negative down"},
    {Group::Desktop, "tovak mouse scroll --json -- -3             # negative: options first, then -- and the count"},
    {Group::Desktop, "tovak keyboard type \"text with unicode\" --json",
     +[](SkillExamples& s) {
         // the Setup window in front (a menu the clicks above opened is closed) and its edit box focused
         s.helper({"window", "dismiss", "Setup"});
         s.helper({"ui", "click", "--window", "Setup", "--type", "Edit", "--auto-id", "101"});
     },
     +[](SkillExamples& s, json) {
         // the edit box logs each typed character as it handles it
         bool typed = false;
         for (int i = 0; i < 50 && !typed; ++i, std::this_thread::sleep_for(100ms))
             typed = contains(s.setup_log->last_text(), "text with unicode");
         EXPECT_TRUE(typed) << s.setup_log->text();
     }},
    {Group::Desktop, "tovak keyboard hotkey ctrl+s --json", mark_log,
     +[](SkillExamples& s, json) { EXPECT_TRUE(logged_since(s, s.log_mark, "keydown 83")); }},
    {Group::Desktop, "tovak keyboard press enter --json", mark_log,
     +[](SkillExamples& s, json) { EXPECT_TRUE(logged_since(s, s.log_mark, "keydown 13")); }},
    {Group::Desktop, "tovak clipboard set \"text\" --json"},
    {Group::Desktop, "tovak clipboard get --json                  # an error when the clipboard holds no text", nullptr,
     +[](SkillExamples&, json j) { EXPECT_EQ(j["text"], "text") << j.dump(1); }},
    {Group::Desktop, "tovak clipboard clear --json", nullptr, +[](SkillExamples& s, json) {
         const ProcessResult r = s.tovak({"clipboard", "get"});
         EXPECT_EQ(r.exit_code, 1) << describe(r);
     }},
    {Group::Desktop, "tovak wait window --title \"Setup\" --timeout-ms 15000 --json"},
    {Group::Desktop, "tovak wait ui --name \"Next\" --window \"Setup\" --enabled --click --json   # tier 1: until it is there and enabled, then click it",
     mark_log, +[](SkillExamples& s, json) { EXPECT_TRUE(logged_since(s, s.log_mark, "click")); }},
    {Group::Desktop, "tovak wait ocr \"Installation complete\" --window \"Setup\" --timeout-ms 60000 --json   # tier 2: text appears on screen"},
    {Group::Desktop, "tovak wait ocr \"Loading\" --window \"Setup\" --gone --json"},
    {Group::Desktop, "tovak wait process setup.exe --gone --json"},
    {Group::Desktop, "tovak batch validate steps.json --json     # check the steps without running them",
     +[](SkillExamples& s) { write_file(s.folder() / "steps.json", json_block(skill_text())); },
     +[](SkillExamples&, json j) {
         EXPECT_EQ(j["valid"], true);
         EXPECT_EQ(j["step_count"], 5);
     }},
    {Group::Desktop, "tovak batch run steps.json --json          # many steps in one call, one JSON report", mark_log,
     +[](SkillExamples& s, json j) {
         EXPECT_EQ(j["completed"], true) << j.dump(1);
         EXPECT_TRUE(logged_since(s, s.log_mark, "click"));
         EXPECT_EQ(j["results"][4]["result"]["stdout"], "done") << j.dump(1);
     }},
    {Group::Desktop, "tovak process list --query chrome --json"},
    {Group::Desktop, "tovak process kill notepad.exe --tree --json",
     +[](SkillExamples& s) { s.helper({"process", "run", "notepad.exe"}); },
     +[](SkillExamples& s, json) {
         s.helper({"wait", "process", "notepad.exe", "--gone", "--timeout-ms", "10000"});
     }},
};
const size_t kExampleCount = std::size(kExamples);

const NotRun kNotRun[] = {
    {"tovak sys service-restart Spooler --json", "restarts a system service (and Wine's sc.exe cannot)"},
    {"tovak resume autologon --enable --username me --password \"...\" --json",
     "stores a logon password for automatic logon; Wine has no LSA secret store"},
    {"tovak web upload --files report.pdf --target @w7 --json   # no file dialog",
     "the file's path is a Windows one, which the test's browser, running on Linux, cannot open (the browser tests "
     "upload on Linux)"},
    {"tovak app install https://example.com/setup.exe --sha256 \"<SHA-256 of the file>\" --json",
     "downloads an installer from the internet"},
    {"tovak app install \"D:\\dl\\tool.msi\" --location \"D:\\Apps\\Tool\" --json",
     "needs a Windows Installer package; Wine's msiexec.exe (which the program runs from the system folder) "
     "refuses a stand-in file, and a failed install fails the command (AppCli.InstallLocalInstallers checks the "
     "msiexec.exe command line)"},
    {"tovak web show --json                      # restart visible: same port, profile and tab addresses",
     "restarts the browser program, which must be a Windows one; under Wine there is none (the test browser runs "
     "on Linux)"},
    {"tovak web hide --json                      # back to headless the same way",
     "restarts the browser program, which must be a Windows one; under Wine there is none"},
    {"tovak route run \"log in\" --url https://bank.example.com --user-env BANK_USER --pass-env BANK_PASS --show-on-checkpoint --json",
     "shows the browser at the checkpoint, which restarts it as a Windows program"},
    {"tovak view open server.example.com --user me --json   # through an SSH tunnel to port 18900",
     "opens an SSH connection to a remote host"},
    {"tovak view open 192.168.0.20 --direct --token \"<TOKEN>\" --json",
     "connects to a host on the local network and opens a viewer window"},
    {"tovak route prefetch \"pay the phone bill\" --light-cmd \"claude -p\" --json",
     "runs a coding agent's command line as the planner; what a real one picks may be fetched from the internet"},
    {"tovak route run \"pay the phone bill\" --url https://telecom.example.com --prefetch --light-cmd \"claude -p\" --json",
     "runs a coding agent's command line as the prefetch planner"},
};
const size_t kNotRunCount = std::size(kNotRun);

}  // namespace

TEST_F(SkillExamples, EveryExampleRunsOrHasAReason) {
    // The program installs exactly the text whose lines are checked here.
    const ProcessResult r = run_tovak({"skill", "install", "claude", "--json"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::string copy = parse_output(r)["installed"][0]["path"];
    const ProcessResult unix_path = run_wine("winepath.exe", {"-u", copy});
    ASSERT_EQ(unix_path.exit_code, 0) << describe(unix_path);
    EXPECT_EQ(read_file(split_lines(unix_path.out).at(0)), skill_text()) << "the installed SKILL.md is not the built-in text";

    std::map<std::string, int> covered;
    for (size_t i = 0; i < kExampleCount; ++i) ++covered[kExamples[i].line];
    for (size_t i = 0; i < kNotRunCount; ++i) ++covered[kNotRun[i].line];
    const std::vector<std::string> lines = example_lines(skill_text());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(covered[line], 1) << (covered[line] == 0 ? "neither run nor excused: " : "listed twice: ") << line;
    }
    for (const auto& [line, count] : covered)
        EXPECT_TRUE(is_example(line)) << "listed but not an example line of SKILL.md: " << line;

    // The op table names every op the batch runner knows, in its order.
    const ProcessResult bad = run_tovak({"batch", "validate", "[{\"op\":\"none\"}]", "--json"});
    const std::string error = parse_output(bad)["error"];
    const std::string known = error.substr(error.find("Supported ops: ") + 15);
    std::string documented;
    for (const std::string& op : documented_ops(skill_text())) documented += (documented.empty() ? "" : ", ") + op;
    EXPECT_EQ(documented, known);
}

// Argument errors are plain text on stderr with exit code 2 even with --json;
// command errors are JSON on stdout with exit code 1 (with --json), as the file says.
TEST_F(SkillExamples, ErrorFormsAreThoseTheFileDescribes) {
    ProcessResult r = run_tovak({"window", "focus", "--no-such-option", "--json"});
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << describe(r);
    r = run_tovak({"window", "focus", "No Such Window Anywhere", "--json"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["ok"], false);
    r = run_tovak({"window", "focus", "No Such Window Anywhere"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << describe(r);
    // A wait that times out is an error too; help goes to standard output.
    r = run_tovak({"wait", "window", "--title", "No Such Window Anywhere", "--timeout-ms", "300", "--json"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["ok"], false);
    r = run_tovak({"window", "focus", "--help"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << describe(r);
}

TEST_F(SkillExamples, SystemLogsSessionSkillKnowledgeWatchResume) { run_group(Group::System); }
TEST_F(SkillExamples, SoftwareWithStandInWingetAndInstallers) { run_group(Group::Apps); }
TEST_F(SkillExamples, PhoneWithStandInAdb) { run_group(Group::Phone); }
TEST_F(SkillExamples, BrowserRouterAndViewers) { run_group(Group::Browser); }
TEST_F(DesktopSkillExamples, WindowsTiersInputWaitsBatchesProcesses) { run_group(Group::Desktop); }
