// Agent command lines, launcher lookup and the logon task's command lines.
#include <gtest/gtest.h>

#include "backend/search_path.h"
#include "cli/grammar_resume.h"
#include "core/resume/resume.h"
#include "env_guard.h"
#include "error_text.h"
#include "grammar_util.h"
#include "scratch_dir.h"
#include "support/cmdline.h"
#include "support/error.h"
#include "windows_argv.h"

namespace tovak::resume {
namespace {

namespace fs = std::filesystem;
#define EXPECT_THROW_MSG(expr, msg) EXPECT_EQ(test::error_of([&] { (void)(expr); }), msg)
using Args = std::vector<std::string>;

ResumeTask agent_task(const std::string& agent) {
    ResumeTask t;
    t.agent = agent;
    t.prompt = "  P  ";
    t.resolved_bin = Args{"L"};
    return t;
}

TEST(ResumeAgentCommand, CommandTasksRunThroughPowerShell) {
    ResumeTask t;
    t.agent = " Command ";
    t.command = "  Restart-Service spooler \n";
    t.prompt = "ignored";
    EXPECT_EQ(build_agent_command(t, "H"),
              (Args{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "Restart-Service spooler"}));
    t.command = " \t";
    EXPECT_THROW_MSG(build_agent_command(t, ""), "`command` is required when agent='command'");
}

TEST(ResumeAgentCommand, AgentArgumentsInOrder) {
    ResumeTask t = agent_task("claude");
    t.conversation_id = "X";
    t.continue_last = true;
    t.model = "M";
    EXPECT_EQ(build_agent_command(t, "H"),
              (Args{"L", "--dangerously-skip-permissions", "--resume", "X", "--model", "M", "-p", "H\n\nP"}));
    t.agent = "AGY";
    EXPECT_EQ(build_agent_command(t, "H"),
              (Args{"L", "--mode=accept-edits", "--dangerously-skip-permissions", "--settings",
                    "{\"enableTerminalSandbox\":false}", "--conversation", "X", "--model", "M", "-p", "H\n\nP"}));
    t.conversation_id.reset();
    t.effort = "";
    EXPECT_EQ(build_agent_command(t, ""),
              (Args{"L", "--mode=accept-edits", "--dangerously-skip-permissions", "--settings",
                    "{\"enableTerminalSandbox\":false}", "-c", "--model", "M", "--effort", "", "-p", "P"}));
    t.agent = "codex";
    t.effort = "E";
    t.conversation_id = "X";
    EXPECT_EQ(build_agent_command(t, ""),
              (Args{"L", "exec", "--dangerously-bypass-approvals-and-sandbox", "-m", "M", "P"}));
}

TEST(ResumeAgentCommand, BatchLaunchersGetOneLinePrompts) {
    ResumeTask t = agent_task("claude");
    t.prompt = "a\r\nb\nc";
    t.resolved_bin = Args{"C:\\npm\\CLAUDE.CMD"};
    EXPECT_EQ(build_agent_command(t, "").back(), "a | b | c");
    EXPECT_EQ(build_agent_command(t, "H").back(), "H |  | a | b | c");
    t.resolved_bin = Args{"node.exe", "x.cmd"};
    EXPECT_EQ(build_agent_command(t, "").back(), "a\r\nb\nc");
}

TEST(ResumeAgentCommand, UnknownAgents) {
    ResumeTask t = agent_task(" Gemini ");
    EXPECT_THROW_MSG(build_agent_command(t, ""), "Unsupported resume agent 'gemini' (use agy, claude, codex, or command)");
    t.resolved_bin = Args{};
    t.owner_env["PATH"] = "/nonexistent";
    EXPECT_THROW_MSG(build_agent_command(t, ""), "Unsupported agent 'gemini'");
    EXPECT_THROW_MSG(resolve_agent_launcher("x"), "Unsupported agent 'x'");
}

class ResumeLauncher : public ::testing::Test {
protected:
    void SetUp() override { env.unset("PATHEXT"); }
    std::string make(const std::string& rel) {
        fs::path p = dir.path() / rel;
        fs::create_directories(p.parent_path());
        test::write_bytes(p.string(), "x");
        fs::permissions(p, fs::perms::owner_all);  // found only when it can run
        return p.string();
    }
    std::string folder(const std::string& rel) { return (dir.path() / rel).string(); }
    test::ScratchDir dir;
    test::EnvGuard env;
};

TEST_F(ResumeLauncher, BareNamesWhenNothingIsFound) {
    const std::string empty = folder("none");
    EXPECT_EQ(resolve_agent_launcher("agy", empty), Args{"agy"});
    EXPECT_EQ(resolve_agent_launcher("claude", empty), default_claude_launcher());
    EXPECT_EQ(resolve_agent_launcher(" CODEX ", empty), Args{"codex"});
}

TEST_F(ResumeLauncher, ClaudePrefersTheBundledExecutable) {
    const std::string cmd = make("npm/claude");
    EXPECT_EQ(resolve_agent_launcher("claude", folder("none") + ":" + folder("npm")), Args{cmd});
    const std::string exe = make("npm/node_modules/@anthropic-ai/claude-code/bin/claude.exe");
    EXPECT_EQ(resolve_agent_launcher("claude", folder("npm")), Args{exe});
    // Not found by its bare name: claude.exe on the path.
    const std::string other = make("bin/claude.exe");
    EXPECT_EQ(resolve_agent_launcher("claude", folder("bin")), Args{other});
}

TEST_F(ResumeLauncher, CodexThroughNodeWhenBothAreThere) {
    const std::string codex = make("npm/codex");
    EXPECT_EQ(resolve_agent_launcher("codex", folder("npm")), Args{codex});
    const std::string script = make("npm/node_modules/@openai/codex/bin/codex.js");
    EXPECT_EQ(resolve_agent_launcher("codex", folder("npm")), Args{codex});  // no node yet
    const std::string node = make("node/node");
    EXPECT_EQ(resolve_agent_launcher("codex", folder("npm") + ":" + folder("node")), (Args{node, script}));
}

TEST_F(ResumeLauncher, PathExtExtensionsComeFirst) {
    env.set("PATHEXT", ".EXE;.CMD");
    make("npm/claude");
    const std::string cmd = make("npm/claude.CMD");
    EXPECT_EQ(win32::find_on_path("claude", folder("npm")), cmd);
    EXPECT_EQ(resolve_agent_launcher("agy", folder("npm")), Args{"agy"});
    const std::string agy = make("npm/agy.exe");
    EXPECT_EQ(resolve_agent_launcher("agy", folder("npm")), Args{agy});
}

TEST_F(ResumeLauncher, EmptyStoredLauncherIsResolvedWithTheTaskPath) {
    const std::string agy = make("tools/agy");
    ResumeTask t = agent_task("agy");
    t.resolved_bin = Args{};
    t.owner_env["PATH"] = folder("tools");
    EXPECT_EQ(build_agent_command(t, "").front(), agy);
}

// ---- the logon task ----

TEST(ResumeBootGuard, ScriptAndCommandLinesAreExact) {
    EXPECT_EQ(boot_run_arguments("C:\\Data"), "resume boot-run --storage-dir \"C:\\Data\" --json");
    EXPECT_EQ(boot_run_arguments("C:\\My Data\\"), "resume boot-run --storage-dir \"C:\\My Data\\\\\" --json");
    EXPECT_EQ(boot_run_arguments("D:\\x\\"), "resume boot-run --storage-dir \"D:\\x\\\\\" --json");
    EXPECT_EQ(boot_guard_script("C:\\it's\\tovak.exe", "resume boot-run --storage-dir \"C:\\o'k\" --json", "DOM\\o'neil"),
              "$ErrorActionPreference='Stop'; $act = New-ScheduledTaskAction -Execute 'C:\\it''s\\tovak.exe' "
              "-Argument 'resume boot-run --storage-dir \"C:\\o''k\" --json'; $trig = New-ScheduledTaskTrigger "
              "-AtLogOn -User 'DOM\\o''neil'; $prin = New-ScheduledTaskPrincipal -UserId 'DOM\\o''neil' -LogonType "
              "Interactive -RunLevel Limited; $set = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries "
              "-DontStopIfGoingOnBatteries -StartWhenAvailable -ExecutionTimeLimit (New-TimeSpan -Hours 12); "
              "Register-ScheduledTask -TaskName 'QUILLON_BOOT_GUARD' -Action $act -Trigger $trig -Principal $prin "
              "-Settings $set -Force | Out-Null");
    EXPECT_EQ(schtasks_create_args("\"C:\\t.exe\" resume"),
              (Args{"/Create", "/TN", "QUILLON_BOOT_GUARD", "/TR", "\"C:\\t.exe\" resume", "/SC", "ONLOGON", "/IT",
                    "/RL", "LIMITED", "/F"}));
    EXPECT_EQ(schtasks_query_args(), (Args{"/Query", "/TN", "QUILLON_BOOT_GUARD"}));
    EXPECT_EQ(schtasks_delete_args(), (Args{"/Delete", "/TN", "QUILLON_BOOT_GUARD", "/F"}));
    EXPECT_EQ(boot_guard_principal("u", "d"), "d\\u");
    EXPECT_EQ(boot_guard_principal("u", ""), "u");
    EXPECT_EQ(boot_guard_principal("", "d"), "");
}

// The task's command line, split as Windows splits it and parsed by our grammar,
// gives the folder back: trailing backslashes, blanks and quotes in the program included.
TEST(ResumeBootGuard, TaskCommandLineRoundTripsThroughTheGrammar) {
    for (const std::string folder : {"C:\\Data", "C:\\Data\\", "C:\\My Data\\\\", "\\\\srv\\share\\", "D:\\a b\\c"}) {
        const std::string line = "\"C:\\Program Files\\tovak.exe\" " + boot_run_arguments(folder);
        Args words = test::split_windows_command_line(line);
        ASSERT_EQ(words.front(), "C:\\Program Files\\tovak.exe");
        words.erase(words.begin());
        auto parsed = test::parse_line(words);
        ASSERT_TRUE(parsed.cli) << line;
        EXPECT_TRUE(parsed.cli->json);
        const auto& cmd = test::command_of<cli::ResumeCommand>(parsed);
        EXPECT_EQ(std::get<cli::ResumeCommand::BootRun>(cmd.value).storage_dir, folder) << line;
    }
}

struct FakeTools {
    std::vector<Args> calls;
    std::optional<int> powershell = 1, schtasks = 0;
    std::map<std::string, std::string> env{{"USERNAME", "alice"}, {"USERDOMAIN", "WORK"}};
    std::optional<std::string> host = "host.example";
    std::optional<std::string> program = "C:\\t\\tovak.exe";
    std::string query_out = "TaskName  Status\nQUILLON_BOOT_GUARD  Ready\n";

    BootGuardSystem system() {
        return BootGuardSystem{
            [this](const std::string& p, const Args& a) {
                Args call{p};
                call.insert(call.end(), a.begin(), a.end());
                calls.push_back(call);
                return p == "powershell.exe" ? powershell : schtasks;
            },
            [this](const Args& a) -> std::optional<std::pair<int, std::string>> {
                Args call{"schtasks"};
                call.insert(call.end(), a.begin(), a.end());
                calls.push_back(call);
                if (!schtasks) return std::nullopt;
                return std::make_pair(*schtasks, query_out);
            },
            [this] { return program; },
            [this](const std::string& n) -> std::optional<std::string> {
                auto it = env.find(n);
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [this] { return host; },
        };
    }
};

class ResumeBootGuardRegister : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.set("QUILLON_STORAGE_DIR", dir.file("store"));
    }
    test::ScratchDir dir;
    test::EnvGuard env;
    FakeTools tools;
};

TEST_F(ResumeBootGuardRegister, PowerShellFirstThenSchtasks) {
    tools.powershell = 0;
    Json r = register_boot_guard(std::nullopt, tools.system());
    const std::string args = "resume boot-run --storage-dir \"" + dir.file("store") + "\" --json";
    EXPECT_EQ(r, (Json{{"registered", true},
                       {"task_name", "QUILLON_BOOT_GUARD"},
                       {"principal", "WORK\\alice"},
                       {"triggers", {"AtLogOn"}},
                       {"storage_dir", dir.file("store")},
                       {"command", "\"C:\\t\\tovak.exe\" " + args},
                       {"returncode", 0}}));
    ASSERT_EQ(tools.calls.size(), 2u);
    EXPECT_EQ(tools.calls[0], (Args{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                    boot_guard_script("C:\\t\\tovak.exe", args, "WORK\\alice")}));
    EXPECT_EQ(tools.calls[1], (Args{"schtasks", "/Query", "/TN", "QUILLON_BOOT_GUARD"}));

    tools.calls.clear();
    tools.powershell = 1;
    r = register_boot_guard(std::nullopt, tools.system());
    EXPECT_EQ(r["registered"], true);
    EXPECT_EQ(r["returncode"], 0);
    ASSERT_EQ(tools.calls.size(), 3u);
    EXPECT_EQ(tools.calls[1][0], "schtasks");
    EXPECT_EQ(tools.calls[1][5], "\"C:\\t\\tovak.exe\" " + args);
    EXPECT_EQ(tools.calls[2], (Args{"schtasks", "/Query", "/TN", "QUILLON_BOOT_GUARD"}));

    // schtasks exits 0 but no task exists afterwards: not registered either.
    tools.query_out = "ERROR: The system cannot find the file specified.\n";
    r = register_boot_guard(std::nullopt, tools.system());
    EXPECT_EQ(r["registered"], false);
    EXPECT_EQ(r["returncode"], 1);
    tools.query_out = "TaskName  Status\nQUILLON_BOOT_GUARD  Ready\n";

    tools.powershell = 7;
    tools.schtasks = 1;
    r = register_boot_guard(std::nullopt, tools.system());
    EXPECT_EQ(r["registered"], false);
    EXPECT_EQ(r["triggers"], Json::array());
    EXPECT_EQ(r["returncode"], 7);
    tools.powershell.reset();
    EXPECT_EQ(register_boot_guard(std::nullopt, tools.system())["returncode"], 1);

    // PowerShell exits 0 but no task exists afterwards (a stub): not registered.
    tools.powershell = 0;
    tools.calls.clear();
    r = register_boot_guard(std::nullopt, tools.system());
    EXPECT_EQ(r["registered"], false);
    EXPECT_EQ(r["returncode"], 1);
    ASSERT_EQ(tools.calls.size(), 3u);
    EXPECT_EQ(tools.calls[2][1], "/Create");
}

TEST_F(ResumeBootGuardRegister, PrincipalFallbacks) {
    tools.env.erase("USERDOMAIN");
    EXPECT_EQ(register_boot_guard(std::nullopt, tools.system())["principal"], "host.example\\alice");
    tools.host.reset();
    EXPECT_EQ(register_boot_guard(std::nullopt, tools.system())["principal"], "alice");
    tools.env.erase("USERNAME");
    tools.env["USERDOMAIN"] = "WORK";
    EXPECT_EQ(register_boot_guard(std::nullopt, tools.system())["principal"], "");
}

TEST_F(ResumeBootGuardRegister, GivenFolderIsCanonicalAndQuotesStaySingleInTheResult) {
    const std::string odd = dir.file("it's");
    fs::create_directories(odd);
    tools.powershell = 0;
    Json r = register_boot_guard(odd + "/./", tools.system());
    EXPECT_EQ(r["storage_dir"], odd);
    EXPECT_NE(r["command"].get<std::string>().find("\"" + odd + "\""), std::string::npos);
    EXPECT_NE(tools.calls[0][5].find("it''s"), std::string::npos);
    // A folder that does not exist is used as given.
    EXPECT_EQ(register_boot_guard(dir.file("nope"), tools.system())["storage_dir"], dir.file("nope"));
}

TEST_F(ResumeBootGuardRegister, ExistsAndCleanUp) {
    EXPECT_TRUE(boot_guard_registered(tools.system()));
    EXPECT_EQ(tools.calls.back(), (Args{"schtasks", "/Query", "/TN", "QUILLON_BOOT_GUARD"}));
    tools.query_out = "";  // exit code 0 but no task listed
    EXPECT_FALSE(boot_guard_registered(tools.system()));
    tools.query_out = "QUILLON_BOOT_GUARD";
    tools.schtasks = 1;
    EXPECT_FALSE(boot_guard_registered(tools.system()));
    tools.schtasks.reset();
    EXPECT_FALSE(boot_guard_registered(tools.system()));

    ResumeTask pending;
    pending.id = "a";
    pending.status = "pending";
    save_queue({pending});
    tools.calls.clear();
    EXPECT_EQ(cleanup_boot_guard(std::nullopt, tools.system()),
              (Json{{"removed", false}, {"kept_reason", "pending_resume_tasks"}}));
    EXPECT_TRUE(tools.calls.empty());
    pending.status = "completed";
    save_queue({pending});
    EXPECT_EQ(cleanup_boot_guard(std::nullopt, tools.system()), (Json{{"removed", false}}));
    tools.schtasks = 0;
    EXPECT_EQ(cleanup_boot_guard(std::nullopt, tools.system()), (Json{{"removed", true}}));
    EXPECT_EQ(tools.calls.back(), (Args{"schtasks", "/Delete", "/TN", "QUILLON_BOOT_GUARD", "/F"}));
}

}  // namespace
}  // namespace tovak::resume
