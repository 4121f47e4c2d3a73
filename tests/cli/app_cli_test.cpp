// `app` commands of the linux build against stand-in winget, apt-get and
// installer programs that log their arguments, and downloads from a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "isolated_env.h"
#include "json_output.h"
#include "loopback_server.h"
#include "paths.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace tovak::test;
using Args = std::vector<std::string>;

namespace {

const char* const kBinary = "application/octet-stream";

// Logs each argument on a line of its own, then "--end--"; answers from
// <scenario>/<first argument>.out, .err and .code.
const char* kStandIn = R"sh(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a" >> "$STANDIN_LOG"; done
printf '%s\n' "--end--" >> "$STANDIN_LOG"
d="$STANDIN_SCENARIO"
[ -f "$d/$1.out" ] && cat "$d/$1.out"
[ -f "$d/$1.err" ] && cat "$d/$1.err" >&2
[ -f "$d/$1.code" ] && exit "$(cat "$d/$1.code")"
exit 0
)sh";

class AppCli : public IsolatedEnv {
protected:
    void SetUp() override {
        IsolatedEnv::SetUp();
        fs::create_directories(bin());
        fs::create_directories(scenario());
        fs::create_directories(dir() / "empty");
    }

    fs::path bin() const { return dir() / "bin"; }
    fs::path scenario() const { return dir() / "scenario"; }
    fs::path log() const { return dir() / "standin.log"; }

    void stand_in(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, kStandIn);
        ::chmod(path.c_str(), 0755);
    }
    void answer(const std::string& first_arg, const std::string& out, int code = 0) {
        write_file(scenario() / (first_arg + ".out"), out);
        write_file(scenario() / (first_arg + ".code"), std::to_string(code));
    }

    // The logged argument lists, one per run.
    std::vector<Args> runs() {
        std::vector<Args> out(1);
        for (const auto& line : split_lines(read_file(log()))) {
            if (line == "--end--") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

    ProcessResult app(const Args& args, EnvOverrides extra = {}, bool json = true) {
        EnvOverrides env{{"PATH", bin().string() + ":/usr/bin:/bin"},
                         {"STANDIN_LOG", log().string()},
                         {"STANDIN_SCENARIO", scenario().string()},
                         {"LOCALAPPDATA", std::nullopt},
                         {"ProgramFiles", (dir() / "empty").string()}};
        for (auto& [k, v] : extra) env[k] = v;
        Args full{"app"};
        full.insert(full.end(), args.begin(), args.end());
        if (json) full.push_back("--json");
        return run_tovak(full, {}, 30s, env);
    }
};

}  // namespace

TEST_F(AppCli, SearchParsesTheTableAndKeepsTheRawText) {
    stand_in(bin() / "winget");
    answer("search", tovak::test::fixture_text("apps", "search_en.txt"));
    auto r = app({"search", "google chrome", "-n", "5"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["backend"], "winget");
    EXPECT_EQ(j["query"], "google chrome");
    EXPECT_EQ(j["count"], 6);
    ASSERT_EQ(j["results"].size(), 6u);
    EXPECT_EQ(j["results"][0]["id"], "Google.Chrome");
    EXPECT_EQ(j["results"][2]["name"], "네이버 웨일 브라우저 (Naver W…");
    EXPECT_EQ(j["raw"], tovak::test::fixture_text("apps", "search_en.txt"));
    EXPECT_EQ(runs(), (std::vector<Args>{{"search", "google chrome", "-n", "5", "--accept-source-agreements"}}));
}

// Rows as a terminal shows them are counted and listed: one behind an escape
// sequence, one with a byte that is not UTF-8, one that runs past the dashes;
// `raw` holds the output with that byte replaced.
TEST_F(AppCli, SearchKeepsEveryRowTheTerminalShows) {
    stand_in(bin() / "winget");
    answer("search",
           "Name      Id        Version\r\n--------------------------\r\n"
           "\x1b[0KFirst     A.B       1.0\r\nCaf\xe9      C.D       2.0\r\nLast      E.F       3.0.0.0.0.0-beta\r\n");
    auto r = app({"search", "x"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["results"], nlohmann::json::parse(R"([
        {"name": "First", "id": "A.B", "version": "1.0"},
        {"name": "Caf\ufffd", "id": "C.D", "version": "2.0"},
        {"name": "Last", "id": "E.F", "version": "3.0.0.0.0.0-beta"}])"));
    EXPECT_NE(j["raw"].get<std::string>().find("Caf\xef\xbf\xbd      C.D"), std::string::npos);
}

TEST_F(AppCli, SearchWithoutTableIsNotAnError) {
    stand_in(bin() / "winget");
    answer("search", "No package found matching input criteria.\n", 1);
    auto r = app({"search", "nothing"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["count"], 0);
    EXPECT_EQ(j["results"], nlohmann::json::array());
    EXPECT_EQ(j["raw"], "No package found matching input criteria.\n");
    EXPECT_EQ(runs().at(0).at(3), "20");  // the default limit
}

TEST_F(AppCli, UpgradesListing) {
    stand_in(bin() / "winget");
    answer("upgrade", tovak::test::fixture_text("apps", "upgrade_en.txt"));
    auto r = app({"upgrades"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    // The packages that need explicit targeting, from winget's second table, are listed too.
    ASSERT_EQ(j["count"], 4);
    EXPECT_EQ(j["upgrades"][1]["available"], "1.95.3");
    EXPECT_EQ(j["upgrades"][2]["id"], "Discord.Discord");
    EXPECT_EQ(j["upgrades"][3]["id"], "Kakao.KakaoTalk");
    EXPECT_FALSE(j.contains("raw"));
    EXPECT_EQ(runs(), (std::vector<Args>{{"upgrade", "--accept-source-agreements"}}));
}

TEST_F(AppCli, UpdateRunsWingetAndReportsItsExitCode) {
    stand_in(bin() / "winget");
    answer("upgrade", "Successfully installed\n");
    auto r = app({"update", "Some.Package"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["mode"], "winget_upgrade");
    EXPECT_EQ(j["target"], "Some.Package");
    EXPECT_EQ(j["all"], false);
    EXPECT_EQ(j["result"]["returncode"], 0);
    EXPECT_EQ(j["result"]["stdout"], "Successfully installed");

    r = app({"update", "Pkg", "--all", "--interactive", "--timeout", "0"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    j = parse_output(r);
    EXPECT_EQ(j["target"], "Pkg");
    EXPECT_EQ(j["all"], true);
    EXPECT_EQ(runs(), (std::vector<Args>{
                          {"upgrade", "--accept-package-agreements", "--accept-source-agreements", "--exact",
                           "--id", "Some.Package", "--silent"},
                          {"upgrade", "--accept-package-agreements", "--accept-source-agreements", "--all"}}));
}

// A run that exits with a failing code is no success: the command fails with
// the tool's code and the last line it printed, and prints the whole result
// (the runner's `result` included) for what happened.
TEST_F(AppCli, FailedRunsAreErrorsThatKeepTheResult) {
    stand_in(bin() / "winget");
    const fs::path setup = dir() / "dl" / "setup.exe";
    stand_in(setup);
    struct Case {
        Args args;
        std::string answered;  // the first argument of the run the scenario answers
        std::string out, err;
        int code;
        std::string mode, error;
    };
    const std::vector<Case> cases = {
        // winget draws a spinner with carriage returns before its message.
        {{"install", "No.Such.Package"}, "install", "   - \r   \\ \r   | \r                 \rNo package found matching input criteria.\r\n", "", 20,
         "winget", "winget exited with code 20: No package found matching input criteria."},
        {{"update", "Some.Package"}, "upgrade", "Found Some Package [Some.Package]\nInstaller failed with exit code: 1603\n", "", 6,
         "winget_upgrade", "winget exited with code 6: Installer failed with exit code: 1603"},
        {{"uninstall", "Gone.Package", "--pkg-mgr"}, "uninstall", "No installed package found matching input criteria.\n", "", 20,
         "winget_uninstall", "winget exited with code 20: No installed package found matching input criteria."},
        // What the installer says on standard error names the failure.
        {{"install", setup.string(), "--interactive"}, "", "Extracting\n", "setup: not enough disk space\n\n", 112,
         "local_installer", "setup.exe exited with code 112: setup: not enough disk space"},
        {{"install", setup.string(), "--interactive"}, "", "", "", 1, "local_installer", "setup.exe exited with code 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.at(0) + " " + c.args.at(1));
        for (const char* ext : {".out", ".err", ".code"}) fs::remove(scenario() / (c.answered + ext));
        write_file(scenario() / (c.answered + ".out"), c.out);
        write_file(scenario() / (c.answered + ".err"), c.err);
        write_file(scenario() / (c.answered + ".code"), std::to_string(c.code));
        auto r = app(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        auto j = parse_output(r);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["error"], c.error);
        EXPECT_EQ(j["mode"], c.mode);
        EXPECT_EQ(j["result"]["returncode"], c.code);
        EXPECT_TRUE(j["result"].contains("stdout") && j["result"].contains("executable")) << j.dump(1);
        // Without --json the same document is printed, and the exit code says it failed.
        r = app(c.args, {}, false);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r)["error"], c.error);
        // The failure is in the action log, not a success.
        const std::vector<std::string> lines = split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"));
        ASSERT_FALSE(lines.empty());
        const auto logged = nlohmann::json::parse(lines.back());
        EXPECT_EQ(logged["ok"], false) << lines.back();
    }
}

TEST_F(AppCli, SearchFailuresWithoutTableAreErrors) {
    stand_in(bin() / "winget");
    // winget could not read its source: no answer at all, not an empty one.
    answer("search",
           "   - \r                \rFailed when searching source: winget\r\n"
           "An unexpected error occurred while executing the command:\r\n"
           "0x8a15000f : Data required by the source is missing\r\n",
           26);
    auto r = app({"search", "chrome"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"],
              "winget search exited with code 26: Failed when searching source: winget\n"
              "An unexpected error occurred while executing the command:\n"
              "0x8a15000f : Data required by the source is missing");

    // Nothing on standard output: its standard error is the text.
    fs::remove(scenario() / "search.out");
    write_file(scenario() / "search.err", "winget: the source agreement was not accepted\n");
    r = app({"search", "chrome"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "winget search exited with code 26: winget: the source agreement was not accepted");

    // A table printed before a failing exit is still the answer.
    fs::remove(scenario() / "search.err");
    answer("search", tovak::test::fixture_text("apps", "search_en.txt"), 26);
    r = app({"search", "chrome"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 6);
}

// A winget that never answers, and the helper it started, are ended at the
// time limit; the command names what happened.
TEST_F(AppCli, AHungWingetIsStoppedAtItsTimeLimit) {
    write_file(bin() / "winget", "#!/bin/sh\nsleep 60 &\necho $! > \"$HUNG_PID\"\nwait\n");
    ::chmod((bin() / "winget").c_str(), 0755);
    for (const auto& [command, context] : {std::pair{"search", "Failed to execute winget search"},
                                           std::pair{"upgrades", "Failed to execute winget upgrade"}}) {
        const fs::path pid_file = dir() / (std::string(command) + ".pid");
        Args args{command};
        if (std::string(command) == "search") args.push_back("chrome");
        const auto start = std::chrono::steady_clock::now();
        auto r = app(args, {{"TOVAK_WINGET_TIMEOUT_MS", "1500"}, {"HUNG_PID", pid_file.string()}});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(parse_output(r)["error"],
                  std::string(context) +
                      ": winget did not finish within 1500 ms and was stopped (run it by hand to see whether it "
                      "waits for its package source or for an answer)");
        EXPECT_LT(took, 10s) << command;
        const std::vector<std::string> helper = split_lines(read_file(pid_file));
        ASSERT_EQ(helper.size(), 1u) << command;
        const fs::path stat = "/proc/" + helper[0] + "/stat";
        auto runs = [&] { return fs::exists(stat) && read_file(stat).find(") Z ") == std::string::npos; };
        for (int i = 0; i < 100 && runs(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(runs())
            << command << ": the helper winget started still runs";
    }
}

TEST_F(AppCli, UpdateNeedsTargetOrAllBeforeLookingForWinget) {
    auto r = app({"update"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "Specify a package name/ID or pass `--all`");
}

TEST_F(AppCli, WingetLocations) {
    // Nothing anywhere.
    auto r = app({"upgrades"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(parse_output(r)["error"], "winget.exe not found on PATH or in WindowsApps");

    // WindowsApps: the package folder whose name sorts first and holds winget.exe.
    fs::path pf = dir() / "pf";
    fs::create_directories(pf / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.0_x64");  // no winget.exe
    stand_in(pf / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.9_x64" / "winget.exe");
    stand_in(pf / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.10_x64" / "winget.exe");
    write_file(scenario() / "upgrade.out", "");
    r = app({"update", "X"}, {{"ProgramFiles", pf.string()}});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["result"]["executable"],
              (pf / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.10_x64" / "winget.exe").string());

    // LOCALAPPDATA before WindowsApps; the search path before both.
    fs::path local = dir() / "local";
    stand_in(local / "Microsoft" / "WindowsApps" / "winget.exe");
    r = app({"update", "X"}, {{"ProgramFiles", pf.string()}, {"LOCALAPPDATA", local.string()}});
    EXPECT_EQ(parse_output(r)["result"]["executable"], (local / "Microsoft" / "WindowsApps" / "winget.exe").string());
    stand_in(bin() / "winget");
    r = app({"update", "X"}, {{"ProgramFiles", pf.string()}, {"LOCALAPPDATA", local.string()}});
    EXPECT_EQ(parse_output(r)["result"]["executable"], (bin() / "winget").string());
}

TEST_F(AppCli, UninstallThroughWinget) {
    stand_in(bin() / "winget");
    answer("uninstall", "Successfully uninstalled\n");
    auto r = app({"uninstall", "Some Pkg", "--pkg-mgr"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["mode"], "winget_uninstall");
    EXPECT_EQ(j["target"], "Some Pkg");
    EXPECT_EQ(j["result"]["stdout"], "Successfully uninstalled");
    EXPECT_EQ(runs(), (std::vector<Args>{{"uninstall", "--exact", "--id", "Some Pkg", "--accept-source-agreements",
                                          "--silent"}}));
    // Without --pkg-mgr the registry inventory is asked first, which needs Windows.
    r = app({"uninstall", "Some Pkg"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"], "The installed-software inventory requires Windows");
    r = app({"installed"});
    EXPECT_EQ(parse_output(r)["error"], "The installed-software inventory requires Windows");
}

TEST_F(AppCli, InstallPackageThroughWinget) {
    stand_in(bin() / "winget");
    auto r = app({"install", "Git.Git", "--location", "D:\\Tools", "--arg=--scope", "--arg", "machine"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["mode"], "winget");
    EXPECT_EQ(j["target"], "Git.Git");
    EXPECT_EQ(j["result"]["returncode"], 0);
    // HTTP:// in capitals is not an address: a package id.
    r = app({"install", "HTTP://example.invalid/x.exe", "--interactive"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(runs(), (std::vector<Args>{
                          {"install", "--exact", "--id", "Git.Git", "--accept-package-agreements",
                           "--accept-source-agreements", "--silent", "--location", "D:\\Tools", "--scope", "machine"},
                          {"install", "--exact", "--id", "HTTP://example.invalid/x.exe", "--accept-package-agreements",
                           "--accept-source-agreements", "--interactive"}}));
}

TEST_F(AppCli, InstallLocalInstallers) {
    fs::path setup = dir() / "dl" / "setup.exe";
    stand_in(setup);
    stand_in(bin() / "apt-get");
    stand_in(bin() / "msiexec.exe");
    write_file(dir() / "dl" / "pkg.MSI", "msi");
    write_file(dir() / "dl" / "tool.deb", "deb");

    auto r = app({"install", setup.string(), "--location", "/opt/My Apps/"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    EXPECT_EQ(j["mode"], "local_installer");
    EXPECT_EQ(j["installer"], setup.string());
    EXPECT_EQ(j["args"], "/S /D=/opt/My Apps");
    EXPECT_EQ(j["public_shortcuts"], nlohmann::json::array());

    r = app({"install", (dir() / "dl" / "pkg.MSI").string(), "--location", "D:\\Apps", "--all-users-shortcuts"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    std::string msi = fs::canonical(dir() / "dl" / "pkg.MSI").string();
    EXPECT_EQ(parse_output(r)["args"], "/i " + msi + " /qn /norestart INSTALLDIR=D:\\Apps");

    r = app({"install", (dir() / "dl" / "tool.deb").string(), "--location", "D:\\X"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    std::string deb = fs::canonical(dir() / "dl" / "tool.deb").string();

    r = app({"install", setup.string(), "--interactive", "--arg", "x y"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["args"], "x y");

    EXPECT_EQ(runs(), (std::vector<Args>{{"/S", "/D=/opt/My", "Apps"},
                                         {"/i", msi, "/qn", "/norestart", "INSTALLDIR=D:\\Apps"},
                                         {"install", "-y", deb},
                                         {"x y"}}));
}

TEST_F(AppCli, InstallFromLoopbackAddress) {
    stand_in(bin() / "apt-get");
    LoopbackServer server;
    const std::string body = "pretend package";
    server.set("/dl/tool.deb", {200, body, kBinary});
    server.set("/named", {.body = body,
                         .content_type = kBinary,
                         .headers = {{"Content-Disposition", "attachment; filename=\"..\\..\\Named Tool.deb\""}}});
    server.set("/utf8", {.body = body,
                        .content_type = kBinary,
                        .headers = {{"Content-Disposition", "attachment; filename=\"\xEC\x84\xA4\xEC\xB9\x98 tool.deb\""}}});
    server.set("/extended", {.body = body,
                            .content_type = kBinary,
                            .headers = {{"Content-Disposition",
                                         "attachment; filename=\"naive.deb\"; filename*=UTF-8''na%C3%AFve.deb"}}});
    server.set("/moved", {.status = 302, .body = "", .headers = {{"Location", "/dl/tool.deb?x=1"}}});
    server.set("/empty.deb", {200, "", kBinary});

    // The digest of the body, as the program computes it, comes back in the mismatch message.
    auto r = app({"install", server.url("/dl/tool.deb"), "--sha256", "00"});
    EXPECT_EQ(r.exit_code, 1);
    std::string error = parse_output(r)["error"];
    const std::string prefix = "Installer SHA-256 mismatch for " + server.url("/dl/tool.deb") + ": expected=00 actual=";
    ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
    std::string actual = error.substr(prefix.size());
    ASSERT_EQ(actual.size(), 64u);

    // Upper case with blanks around it matches; the request carries our User-Agent.
    std::string upper = actual;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r = app({"install", server.url("/dl/tool.deb"), "--sha256", "  " + upper + " "});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    auto j = parse_output(r);
    std::string installed = j["installer"];
    EXPECT_EQ(fs::path(installed).filename(), "tool.deb");
    EXPECT_EQ(fs::path(installed).parent_path().parent_path(), fs::canonical(tmp_dir()));
    EXPECT_EQ(fs::path(installed).parent_path().filename().string().rfind("tovak_dl_", 0), 0u);
    EXPECT_EQ(read_file(installed), body);
    EXPECT_EQ(j["target"], server.url("/dl/tool.deb"));
    EXPECT_EQ(j["args"], "install -y " + installed);
    EXPECT_NE(server.request_heads().back().find("User-Agent: tovak/2.0 (+"), std::string::npos);

    // The header's name (its file-name part), and the name of the address after a redirect.
    j = parse_output(app({"install", server.url("/named"), "--sha256", actual}));
    EXPECT_EQ(fs::path(j["installer"].get<std::string>()).filename(), "Named Tool.deb");
    j = parse_output(app({"install", server.url("/moved"), "--sha256", actual}));
    EXPECT_EQ(fs::path(j["installer"].get<std::string>()).filename(), "tool.deb");
    // Names in UTF-8, raw or in the extended parameter, are kept as they are.
    j = parse_output(app({"install", server.url("/utf8"), "--sha256", actual}));
    EXPECT_EQ(fs::path(j["installer"].get<std::string>()).filename(), "\xEC\x84\xA4\xEC\xB9\x98 tool.deb");
    j = parse_output(app({"install", server.url("/extended"), "--sha256", actual}));
    EXPECT_EQ(fs::path(j["installer"].get<std::string>()).filename(), "na\xC3\xAFve.deb");
    // The fragment stays with the client.
    j = parse_output(app({"install", server.url("/dl/tool.deb?x=1#top"), "--sha256", actual}));
    EXPECT_EQ(fs::path(j["installer"].get<std::string>()).filename(), "tool.deb");
    EXPECT_EQ(server.requests().back(), "GET /dl/tool.deb?x=1");
    // An empty body is still a file.
    j = parse_output(app({"install", server.url("/empty.deb"), "--sha256",
                          "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}));
    EXPECT_EQ(read_file(j["installer"].get<std::string>()), "");
}

TEST_F(AppCli, DownloadFailures) {
    stand_in(bin() / "apt-get");
    LoopbackServer server;
    server.set("/tool.deb", {200, "abc", kBinary});
    auto folders = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp_dir())) out.push_back(e.path());
        return out;
    };

    // Plain HTTP without a digest is refused before anything is fetched.
    auto r = app({"install", server.url("/tool.deb")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"],
              "Refusing to run an installer fetched over plain HTTP without --sha256: '" + server.url("/tool.deb") + "'");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(folders().empty());

    // 404: the download error, an empty folder left behind.
    r = app({"install", server.url("/missing.deb"), "--sha256", "x"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"],
              "Failed to download installer from '" + server.url("/missing.deb") + "': HTTP status 404");
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders()[0]));
    fs::remove_all(folders()[0]);

    // A mismatch deletes the file and keeps its folder.
    r = app({"install", server.url("/tool.deb"), "--sha256", " ABC "});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parse_output(r)["error"],
              "Installer SHA-256 mismatch for " + server.url("/tool.deb") +
                  ": expected=abc actual=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders()[0]));
    EXPECT_FALSE(fs::exists(log()));  // nothing was run

    // Nothing listening.
    int port = 0;
    {
        LoopbackServer gone;
        port = gone.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.deb";
    r = app({"install", url, "--sha256", "x"});
    EXPECT_EQ(r.exit_code, 1);
    std::string error = parse_output(r)["error"];
    EXPECT_EQ(error.rfind("Failed to download installer from '" + url + "': ", 0), 0u) << error;
}
