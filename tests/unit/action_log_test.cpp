// The audit log's pure parts: redaction, category, caller walk; and the record it appends.
#include <gtest/gtest.h>

#include "backend/proc_table.h"
#include "core/action_log/action_log.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace tovak::action_log {
namespace {

using Words = std::vector<std::string>;

TEST(ActionLog, RedactsSecretOptionValues) {
    const std::string R = "***REDACTED***";
    const std::vector<std::pair<Words, Words>> cases = {
        {{"--password=hunter2"}, {"--password=" + R}},
        {{"--PASSWORD=hunter2"}, {"--PASSWORD=" + R}},
        {{"--Token=a=b"}, {"--Token=" + R}},
        {{"-p", "secret", "next"}, {"-p", R, "next"}},
        {{"-P", "secret"}, {"-P", R}},
        {{"-p=secret"}, {"-p=secret"}},
        {{"route", "run", "--token"}, {"route", "run", "--token"}},
        {{"--pass", "--user", "third"}, {"--pass", R, "third"}},
        {{"--user", "me", "--secret", "s", "--pass", "p"}, {"--user", R, "--secret", R, "--pass", R}},
        {{"--user-env", "MY_USER", "--pass-env", "MY_PASS"}, {"--user-env", "MY_USER", "--pass-env", "MY_PASS"}},
        {{"--userx=1", "x=--password"}, {"--userx=1", "x=--password"}},
        {{"--password", "--password=x"}, {"--password", R}},
        {{"--secret="}, {"--secret=" + R}},
        {{"view", "open", "http://h:1/?token=abc&x=1"}, {"view", "open", "http://h:1/?token=" + R + "&x=1"}},
        {{"app", "install", "https://me:pw@h/x.exe"}, {"app", "install", "https://me:" + R + "@h/x.exe"}},
        // every secret of an address, in any word
        {{"web", "open", "--url=https://h/cb?api_key=k1#access_token=t1"},
         {"web", "open", "--url=https://h/cb?api_key=" + R + "#access_token=" + R}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(redact_args(in), want) << ::testing::PrintToString(in);
}

TEST(ActionLog, CategoryIsTheFirstWordWithAliasesMapped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"window focus", "window"}, {"WIN list", "window"}, {"proc list", "process"}, {"task run", "route"},
        {"remote open", "view"},    {"Browser tabs", "web"}, {"key press", "key"},    {"kb get", "kb"},
        {"tovak", "tovak"},         {"", "other"},           {"   ", "other"},         {"  Log\tlist", "log"},
    };
    for (const auto& [command, want] : cases) EXPECT_EQ(category_of(command), want) << command;
}

TEST(ActionLog, CallerWalksTheAncestors) {
    using P = win32::ProcessEntry;
    // self 100 -> 90 bash -> 80 node -> 70 Claude.exe
    const std::vector<P> chain = {{100, 90, "tovak"}, {90, 80, "bash"}, {80, 70, "node"}, {70, 1, "Claude.exe"}};
    EXPECT_EQ(caller_from_table(chain, 100), "claude-code");
    EXPECT_EQ(caller_from_table({{100, 90, "tovak"}, {90, 80, "CMD.EXE"}}, 100), "cmd.exe");  // parent's name
    EXPECT_EQ(caller_from_table({{100, 90, "tovak"}}, 100), "cli");                           // no parent in table
    EXPECT_EQ(caller_from_table({}, 100), "cli");
    EXPECT_EQ(caller_from_table({{5, 6, "x"}}, 100), "cli");  // self not listed
    EXPECT_EQ(caller_from_table({{100, 90, "t"}, {90, 80, "codex-cli"}, {80, 1, "claude"}}, 100), "codex");
    EXPECT_EQ(caller_from_table({{100, 90, "t"}, {90, 1, "svchost.exe"}}, 100), "boot-scheduler");
    EXPECT_EQ(caller_from_table({{100, 90, "t"}, {90, 1, "Antigravity"}}, 100), "agy");
    // at most seven ancestors are examined
    std::vector<P> deep = {{100, 1, "t"}};
    for (uint32_t i = 1; i <= 8; ++i) deep.push_back({i, i + 1, "sh"});
    deep.push_back({9, 0, "claude"});
    EXPECT_EQ(caller_from_table(deep, 100), "sh");
    deep[8].exe_name = "claude";  // the eighth ancestor (pid 8) is not examined
    EXPECT_EQ(caller_from_table(deep, 100), "sh");
    deep[7].exe_name = "codex";  // the seventh (pid 7) is
    EXPECT_EQ(caller_from_table(deep, 100), "codex");
    // a parent that is itself, or a loop, ends the walk
    EXPECT_EQ(caller_from_table({{100, 100, "t"}}, 100), "cli");
    EXPECT_EQ(caller_from_table({{100, 90, "t"}, {90, 100, "bash"}}, 100), "bash");
}

TEST(ActionLog, AncestryIsTheChainOfTheProcessTable) {
    const uint32_t self = win32::current_process_id();
    const auto chain = win32::process_ancestry(self, 8);
    ASSERT_GE(chain.size(), 2u);  // this test and whatever started it
    EXPECT_EQ(chain[0].pid, self);
#ifndef _WIN32
    EXPECT_EQ(chain[0].parent_pid, static_cast<uint32_t>(getppid()));
#endif
    const auto table = win32::process_table();
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i + 1 < chain.size()) {
            EXPECT_EQ(chain[i + 1].pid, chain[i].parent_pid);
        }
        bool listed = false;
        for (const auto& p : table) listed |= p.pid == chain[i].pid && p.exe_name == chain[i].exe_name;
        EXPECT_TRUE(listed) << chain[i].pid << " " << chain[i].exe_name;
    }
    EXPECT_EQ(win32::process_ancestry(self, 1).size(), 1u);
    EXPECT_EQ(caller_from_table(chain, self), caller_from_table(table, self));
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.set("QUILLON_STORAGE_DIR", dir.file("root"));
        env.set("TOVAK_CALLER", " my agent ");
    }
    test::ScratchDir dir;
    test::EnvGuard env;
};

TEST_F(LogFiles, AppendsOneCompactSortedLinePerRecord) {
    const Json ok = append_action("window list", {"window", "list", "--pass", "pw"}, true, 12.346, "ok", "",
                                  std::nullopt, std::nullopt);
    append_action("tovak", {}, false, std::nan(""), "error", "", Json{{"k", 1}}, std::nullopt);
    const std::string text = test::read_bytes(dir.file("root/logs/action_history.jsonl"));
    const size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::string first = text.substr(0, nl);
    EXPECT_EQ(first, ok.dump());
    EXPECT_EQ(first.rfind("{\"argv\":[\"window\",\"list\",\"--pass\",\"***REDACTED***\"],\"caller\":\" my agent \","
                          "\"category\":\"window\",\"command\":\"window list\",\"elapsed_ms\":12.35,\"epoch\":",
                          0),
              0u)
        << first;
    EXPECT_EQ(ok.find("error"), ok.end());
    EXPECT_EQ(ok.find("details"), ok.end());
    const Json second = Json::parse(text.substr(nl + 1));
    EXPECT_EQ(second["ok"], false);
    EXPECT_EQ(second["elapsed_ms"], nullptr);
    EXPECT_EQ(second.find("error"), second.end());  // an empty error text writes no key
    EXPECT_EQ(second["details"]["k"], 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("root/config.json")));
    const double epoch = ok["epoch"].get<double>();
    EXPECT_EQ(std::round(epoch * 1000) / 1000, epoch);
}

// A last line without its end (a disk that filled up mid-line, a hand edit)
// is ended before the next record, which stays whole and readable.
TEST_F(LogFiles, ARecordAfterALineCutShortStaysALineOfItsOwn) {
    append_action("window list", {"window", "list"}, true, 1.0, "ok", "", std::nullopt, std::nullopt);
    const std::string log = dir.file("root/logs/action_history.jsonl");
    std::string text = test::read_bytes(log);
    text.resize(text.size() - 10);  // cut inside the record
    test::write_bytes(log, text);
    const Json next = append_action("window focus", {"window", "focus", "x"}, true, 2.0, "ok", "", std::nullopt,
                                    std::nullopt);
    const std::string after = test::read_bytes(log);
    ASSERT_EQ(after.substr(0, text.size() + 1), text + "\n");
    EXPECT_EQ(Json::parse(after.substr(text.size() + 1)), next);
}

#ifndef _WIN32
// A record another appender is still writing is not taken for a line cut
// short: the next record waits for it rather than starting a line early.
TEST_F(LogFiles, ARecordBeingWrittenIsFinishedBeforeTheNext) {
    append_action("window list", {"window", "list"}, true, 1.0, "ok", "", std::nullopt, std::nullopt);
    const std::string log = dir.file("root/logs/action_history.jsonl");
    const int other = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const std::string half = R"({"command":"other",)", rest = R"("ok":true})"
                                                                 "\n";
    ASSERT_EQ(::write(other, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    Json next;
    std::thread appender([&] {
        next = append_action("window focus", {"window", "focus", "x"}, true, 2.0, "ok", "", std::nullopt,
                             std::nullopt);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // (not ASSERT: the appender must be joined whatever happens)
    EXPECT_EQ(::write(other, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(other);
    appender.join();
    const std::vector<std::string> lines = test::split_lines(test::read_bytes(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], half + R"("ok":true})");
    EXPECT_EQ(Json::parse(lines[2]), next);
}
#endif

TEST_F(LogFiles, BlankCallerFallsBackToTheProcessWalk) {
    env.set("TOVAK_CALLER", "   ");
    EXPECT_NE(detect_caller(), "   ");
    env.set("TOVAK_CALLER", "Claude");
    EXPECT_EQ(detect_caller(), "Claude");
}

}  // namespace
}  // namespace tovak::action_log
