// The post-reboot runner's pass over a queue, with the system scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <regex>
#include <thread>

#include "backend/files.h"
#include "backend/resume_host.h"

#include "core/resume/resume.h"
#include "env_guard.h"
#include "error_text.h"
#include "scratch_dir.h"
#include "support/error.h"

namespace tovak::resume {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Call {
    Args argv;
    std::string cwd;
    Env env;
};

// Answers each run from a script and keeps a fake clock that sleeps advance.
struct FakeSystem {
    std::deque<TaskRun> answers;
    std::vector<Call> calls;
    std::vector<uint32_t> sleeps;
    double clock = 1000;
    double run_ms = 10;
    bool network = true;
    int probes = 0;
    std::vector<Args> tools;
    std::function<void()> during_run;
    std::function<void()> during_sleep;
    bool stop = false;  // a stop request has come

    RunnerSystem system() {
        RunnerSystem s;
        s.run = [this](const Args& argv, const std::string& cwd, const Env& env) {
            calls.push_back({argv, cwd, env});
            clock += run_ms;
            if (during_run) during_run();
            TaskRun r = answers.empty() ? TaskRun{true, 0, "", "", ""} : answers.front();
            if (!answers.empty()) answers.pop_front();
            return r;
        };
        s.network_probe = [this] {
            ++probes;
            clock += 2000;
            return network;
        };
        s.sleep_ms = [this](uint32_t ms) {
            sleeps.push_back(ms);
            clock += ms;
            if (during_sleep) during_sleep();
        };
        s.stop_requested = [this] { return stop; };
        s.now_ms = [this] { return clock; };
        s.boot_guard.run_tool = [this](const std::string& p, const Args& a) -> std::optional<int> {
            Args c{p};
            c.insert(c.end(), a.begin(), a.end());
            tools.push_back(c);
            return 0;
        };
        s.boot_guard.schtasks_output = [](const Args&) { return std::optional<std::pair<int, std::string>>(); };
        s.boot_guard.program_path = [] { return std::optional<std::string>("tovak"); };
        s.boot_guard.env = [](const std::string&) { return std::optional<std::string>(); };
        s.boot_guard.dns_host_name = [] { return std::optional<std::string>(); };
        return s;
    }
};

class ResumeRunner : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", dir.file("home"));
        env.set("QUILLON_POINTER", dir.file("pointer.json"));
        env.set("QUILLON_STORAGE_DIR", root());
        env.unset("TOVAK_CALLER");
    }
    std::string root() const { return dir.file("store"); }

    ResumeTask task(const std::string& id, const std::string& agent) {
        ResumeTask t;
        t.id = id;
        t.status = "pending";
        t.created_at = "2026-01-01T00:00:00+00:00";
        t.agent = agent;
        if (agent == "command") {
            t.command = "Write-Output hi";
            t.max_attempts = 1;
        } else {
            t.prompt = "do it";
            t.resolved_bin = Args{"agent-bin"};
            t.max_attempts = 2;
        }
        t.cwd = dir.path().string();
        t.log_file = dir.file("store/logs/resume_" + id + ".log");
        return t;
    }
    std::vector<ResumeTask> saved() { return load_queue(); }
    std::vector<Json> action_lines() {
        std::vector<Json> out;
        std::string text = test::read_bytes(dir.file("store/logs/action_history.jsonl"));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            out.push_back(Json::parse(text.substr(start, end - start)));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    test::ScratchDir dir;
    test::EnvGuard env;
    FakeSystem fake;
};

TEST_F(ResumeRunner, NothingPendingLeavesEverythingAlone) {
    ResumeTask done = task("a", "claude");
    done.status = "completed";
    save_queue({done});
    const std::string before = test::read_bytes(queue_path());
    fs::last_write_time(queue_path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(queue_path());
    EXPECT_EQ(run_pending(std::nullopt, fake.system()), (Json{{"executed_count", 0}, {"tasks", Json::array()}}));
    EXPECT_EQ(fs::last_write_time(queue_path()), stamp);
    EXPECT_EQ(test::read_bytes(queue_path()), before);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.tools.empty());  // the logon task is not touched
}

TEST_F(ResumeRunner, CommandTaskThatFails) {
    ResumeTask t = task("c1", "command");
    t.owner_env = {{"PATH", "/recorded"}, {"HOME", "/h"}};
    save_queue({t});
    const std::string err(300, 'e');
    fake.answers = {TaskRun{true, 3, "out\xff", err, ""}};
    Json r = run_pending(std::nullopt, fake.system());

    EXPECT_EQ(fake.probes, 0);  // no agent: no network wait
    EXPECT_EQ(r["network"], (Json{{"ready", true}, {"waited_ms", 0.0}}));
    EXPECT_EQ(r["executed_count"], 1);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].argv,
              (Args{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "Write-Output hi"}));
    EXPECT_EQ(fake.calls[0].cwd, dir.path().string());
    EXPECT_EQ(fake.calls[0].env, (Env{{"TOVAK_CALLER", "resume:c1"}, {"HOME", "/h"}, {"PATH", "/recorded"}}));

    const Json& done = r["tasks"][0];
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["returncode"], 3);
    EXPECT_EQ(done["attempts"], 1);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["elapsed_ms"], 10.0);
    EXPECT_TRUE(fake.sleeps.empty());
    EXPECT_EQ(resume_task_to_json(saved().at(0)), done);

    const std::string log = test::read_bytes(t.log_file);
    EXPECT_EQ(log,
              "# Command: [\"powershell.exe\", \"-NoProfile\", \"-ExecutionPolicy\", \"Bypass\", \"-Command\", "
              "\"Write-Output hi\"]\n# NetworkWait: {\"ready\":true,\"waited_ms\":0.0}\n# Attempts: 1\n"
              "# ReturnCode: 3\n# ElapsedMs: 10\n\n## STDOUT\nout\xEF\xBF\xBD\n\n## STDERR\n" +
                  err + "\n");

    auto lines = action_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["command"], "resume exec c1");
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["error"], std::string(200, 'e'));
    EXPECT_EQ(lines[0]["summary"], "agent=command rc=3 attempts=1 note=");
    EXPECT_EQ(lines[0]["argv"].size(), 6u);
    // Nothing pending any more: the logon task is deleted.
    EXPECT_EQ(fake.tools.back(), (Args{"schtasks", "/Delete", "/TN", "QUILLON_BOOT_GUARD", "/F"}));
}

TEST_F(ResumeRunner, AgentRetriesAfterSixSeconds) {
    save_queue({task("a1", "claude"), task("a2", "codex")});
    fake.answers = {TaskRun{true, 1, "", "no", ""}, TaskRun{true, 1, "", "no", ""},  // a1 fails twice
                    TaskRun{true, 9, "", "", ""}, TaskRun{true, 0, "ok", "", ""}};  // a2 then succeeds
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(fake.probes, 1);
    EXPECT_EQ(r["network"], (Json{{"ready", true}, {"waited_ms", 2000.0}}));
    EXPECT_EQ(fake.sleeps, (std::vector<uint32_t>{6000, 6000}));
    ASSERT_EQ(r["tasks"].size(), 2u);
    EXPECT_EQ(r["tasks"][0]["status"], "failed");
    EXPECT_EQ(r["tasks"][0]["attempts"], 2);
    EXPECT_EQ(r["tasks"][0]["elapsed_ms"], 6020.0);
    EXPECT_EQ(r["tasks"][1]["status"], "completed");
    EXPECT_EQ(r["tasks"][1]["returncode"], 0);
    EXPECT_EQ(r["tasks"][1]["attempts"], 2);
    // The header goes in front of the prompt.
    const std::string prompt = fake.calls[0].argv.back();
    EXPECT_EQ(prompt.rfind("[TOVAK POST-REBOOT CONTINUATION | time=", 0), 0u);
    EXPECT_EQ(prompt.substr(prompt.size() - 8), "]\n\ndo it");
    EXPECT_EQ(action_lines().size(), 2u);
}

TEST_F(ResumeRunner, AttemptLimits) {
    ResumeTask used = task("u", "claude");
    used.attempts = 2;
    ResumeTask zero = task("z", "command");
    zero.max_attempts = 0;
    save_queue({used, zero});
    fake.answers = {TaskRun{true, 5, "", "", ""}};
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(r["executed_count"], 1);
    ASSERT_EQ(r["tasks"].size(), 1u);
    EXPECT_EQ(r["tasks"][0]["id"], "z");
    EXPECT_EQ(r["tasks"][0]["attempts"], 1);
    EXPECT_EQ(fake.calls.size(), 1u);
    auto q = saved();
    EXPECT_EQ(q[0].status, "failed");
    EXPECT_EQ(q[0].error, "Exceeded max_attempts");
    EXPECT_FALSE(fs::exists(used.log_file));
}

TEST_F(ResumeRunner, StartFailureAndMissingFolder) {
    ResumeTask t = task("s", "command");
    t.cwd = dir.file("deleted");
    save_queue({t});
    fake.answers = {TaskRun{false, -1, "", "", "program not found"}};
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(fake.calls[0].cwd, root());
    EXPECT_EQ(r["tasks"][0]["returncode"], -1);
    EXPECT_EQ(r["tasks"][0]["status"], "failed");
    EXPECT_EQ(r["tasks"][0]["error"], "program not found");
    const std::string log = test::read_bytes(t.log_file);
    EXPECT_NE(log.find("# ReturnCode: -1\n"), std::string::npos);
    const std::string tail = "\n## STDERR\n\n\n## EXCEPTION\nprogram not found\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_EQ(action_lines()[0]["error"], "program not found");
}

TEST_F(ResumeRunner, BadAgentStopsThePassAfterTheTasksBeforeIt) {
    ResumeTask bad = task("b", "claude");
    bad.agent = "gemini";
    save_queue({task("first", "command"), bad, task("last", "command")});
    EXPECT_EQ(test::error_of([&] { run_pending(std::nullopt, fake.system()); }),
              "Unsupported resume agent 'gemini' (use agy, claude, codex, or command)");
    auto q = saved();
    EXPECT_EQ(q[0].status, "completed");
    EXPECT_EQ(q[1].status, "pending");
    EXPECT_EQ(q[2].status, "pending");
    EXPECT_TRUE(fake.tools.empty());
}

TEST_F(ResumeRunner, NetworkThatNeverAnswers) {
    save_queue({task("a", "agy")});
    fake.network = false;
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(r["network"]["ready"], false);
    EXPECT_GE(r["network"]["waited_ms"].get<double>(), 40000.0);
    EXPECT_LE(r["network"]["waited_ms"].get<double>(), 45500.0);
    EXPECT_EQ(r["executed_count"], 1);  // the task runs anyway
}

TEST_F(ResumeRunner, ChangesSavedByOthersDuringThePassAreKept) {
    save_queue({task("a", "command"), task("b", "command")});
    fake.during_run = [&] {
        if (fake.calls.size() != 1) return;
        // While the first task runs, another command cancels the second and adds one.
        update_queue([&](std::vector<ResumeTask>& q) {
            q[1].status = "cancelled";
            q.push_back(task("c", "command"));
            return true;
        });
    };
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(r["executed_count"], 1);
    EXPECT_EQ(fake.calls.size(), 1u);
    auto q = saved();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].status, "completed");
    EXPECT_EQ(q[1].status, "cancelled");
    EXPECT_EQ(q[2].status, "pending");
    // A task is still pending: the logon task stays.
    EXPECT_TRUE(fake.tools.empty());
}

// A task that another command adds under the running task's id, after
// removing that task, is another task: the pass's outcome does not replace it.
TEST_F(ResumeRunner, ATaskAddedUnderTheRunningTasksIdIsKept) {
    for (const std::string agent : {"command", "claude"}) {
        SCOPED_TRACE(agent);
        save_queue({task("a", agent)});
        fake.calls.clear();
        fake.answers = {TaskRun{true, 1, "", "no", ""}, TaskRun{true, 0, "", "", ""}};
        ResumeTask added = task("a", "command");
        added.created_at = "2026-01-01T00:00:00.250000+00:00";
        added.command = "Write-Output added";
        fake.during_run = [&] {
            if (fake.calls.size() != 1) return;
            // resume clear --all, then resume add, while the first attempt runs.
            update_queue([&](std::vector<ResumeTask>& q) {
                q = {added};
                return true;
            });
        };
        Json r = run_pending(std::nullopt, fake.system());
        EXPECT_EQ(fake.calls.size(), 1u);  // the removed task is not tried again
        EXPECT_EQ(r["executed_count"], 1);
        auto q = saved();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].status, "pending");
        EXPECT_EQ(q[0].command, "Write-Output added");
        EXPECT_EQ(q[0].created_at, added.created_at);
        EXPECT_EQ(q[0].attempts, 0u);
        EXPECT_EQ(q[0].returncode, std::nullopt);
    }
}

TEST_F(ResumeRunner, CancelSavedWhileATaskRunsStopsItsRetriesAndStays) {
    save_queue({task("a", "claude")});
    fake.answers = {TaskRun{true, 1, "", "no", ""}, TaskRun{true, 0, "", "", ""}};
    fake.during_run = [&] {
        if (fake.calls.size() != 1) return;
        // The user cancels the task while its first attempt runs.
        update_queue([&](std::vector<ResumeTask>& q) {
            q[0].status = "cancelled";
            q[0].cancelled_at = "2026-01-01T00:00:01+00:00";
            return true;
        });
    };
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(fake.calls.size(), 1u);  // no second attempt after the cancel
    auto q = saved();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].status, "cancelled");
    EXPECT_EQ(q[0].cancelled_at, "2026-01-01T00:00:01+00:00");
    EXPECT_EQ(q[0].attempts, 1u);
    EXPECT_EQ(q[0].returncode, 1);  // what the attempt that did run gave
    ASSERT_EQ(r["tasks"].size(), 1u);
    EXPECT_EQ(r["tasks"][0]["status"], "cancelled");
}

TEST_F(ResumeRunner, TaskWhoseStartCannotBeRecordedIsNotRun) {
    save_queue({task("a", "command"), task("b", "command")});
    const std::string lock = queue_path() + ".lock";
    fake.during_run = [&] {
        if (fake.calls.size() != 1) return;
        // From here on the queue file cannot be changed.
        fs::remove(lock);
        fs::create_directory(lock);
    };
    Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(fake.calls.size(), 1u);  // b would stay pending in the file: it must not run
    EXPECT_EQ(r["executed_count"], 1);
    ASSERT_EQ(r["not_started"].size(), 1u);
    EXPECT_EQ(r["not_started"][0]["id"], "b");
    EXPECT_NE(r["not_started"][0]["error"].get<std::string>().find("resume_queue.json"), std::string::npos);

    // Once the file can be written again, b runs once, and a (marked running) never again.
    fs::remove(lock);
    fake.during_run = nullptr;
    r = run_pending(std::nullopt, fake.system());
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].env[0].second, "resume:b");
    EXPECT_EQ(saved()[1].status, "completed");
}

// While a task runs, the file says so and its lock is held; the outcome of
// each task is in the file, and its lock gone, before the next one starts.
TEST_F(ResumeRunner, EachOutcomeIsInTheFileBeforeTheNextTaskStarts) {
    const std::vector<ResumeTask> queue{task("a", "command"), task("b", "command"), task("c", "command")};
    save_queue(queue);
    fake.answers = {TaskRun{true, 0, "", "", ""}, TaskRun{true, 3, "", "", ""}, TaskRun{true, 0, "", "", ""}};
    std::vector<std::vector<std::string>> statuses;  // in the file as each run starts
    fake.during_run = [&] {
        std::vector<std::string> now;
        for (const ResumeTask& t : saved()) now.push_back(t.status);
        statuses.push_back(now);
        const size_t running = statuses.size() - 1;
        EXPECT_EQ(win32::FileLock::try_exclusive(task_lock_path(root(), queue[running])), nullptr);
        for (size_t i = 0; i < running; ++i) EXPECT_FALSE(fs::exists(task_lock_path(root(), queue[i]) + ".lock"));
    };
    const Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(statuses, (std::vector<std::vector<std::string>>{{"running", "pending", "pending"},
                                                               {"completed", "running", "pending"},
                                                               {"completed", "failed", "running"}}));
    std::vector<Json> listed;
    for (const ResumeTask& t : saved()) listed.push_back(resume_task_to_json(t));
    EXPECT_EQ(r["tasks"], Json(listed));
    EXPECT_EQ(listed[2]["status"], "completed");
    EXPECT_FALSE(fs::exists(task_lock_path(root(), queue[2]) + ".lock"));
}

// A task whose lock cannot be made is not run, and the reason names the lock
// file and the system's cause. (A folder where the lock file goes: root, too,
// cannot open it.)
TEST_F(ResumeRunner, ATaskWhoseLockCannotBeMadeIsNotRunAndTheCauseIsNamed) {
    const ResumeTask a = task("a", "command");
    save_queue({a, task("b", "command")});
    const std::string lock = task_lock_path(root(), a) + ".lock";
    fs::create_directories(lock);
    const Json r = run_pending(std::nullopt, fake.system());
    ASSERT_EQ(fake.calls.size(), 1u);  // b alone
    EXPECT_EQ(fake.calls[0].env[0].second, "resume:b");
    EXPECT_EQ(r["executed_count"], 1);
    EXPECT_EQ(r["not_started"],
              Json::array({{{"id", "a"}, {"error", "Failed to lock '" + lock + "': Is a directory (os error 21)"}}}));
    EXPECT_EQ(saved()[0].status, "pending");
    EXPECT_EQ(saved()[0].attempts, 0u);
    EXPECT_TRUE(fs::is_directory(lock));
}

// A stop request ends the pass. The task it cut short keeps the attempt it
// used and goes back to pending while it has attempts left, else fails, with
// the error "Interrupted", its log and its audit record; nothing more starts;
// a later pass retries it as its attempts allow, without the old error. The
// pass reports what it did as its usual result, marked as no success: the
// tasks it ran, the cut one last as the file records it.
TEST_F(ResumeRunner, AStopRecordsTheCutTaskAndStartsNothingMore) {
    struct Case {
        const char* name;
        const char* agent;  // claude: two attempts, command: one
        uint32_t attempts_before;
        TaskRun first;       // the first run's outcome
        bool stop_in_pause;  // the request comes in the pause before a retry, not in the run
        bool one_before;     // a task runs and completes before it
        bool another;        // another task waits behind it
        const char* status;
    };
    const TaskRun cut{true, -1, "so far", "", "", true};
    const Case cases[] = {
        {"a run cut with attempts left", "claude", 0, cut, false, false, true, "pending"},
        {"a run cut with none left", "command", 0, cut, false, false, false, "failed"},
        {"the last attempt cut", "claude", 1, cut, false, true, true, "failed"},
        {"a failure as the request came", "claude", 0, TaskRun{true, 130, "", "", ""}, false, true, true, "pending"},
        {"a request in the pause", "claude", 0, TaskRun{true, 1, "", "no", ""}, true, false, true, "pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeTask t = task("a", c.agent);
        t.attempts = c.attempts_before;
        std::vector<ResumeTask> queue;
        if (c.one_before) queue.push_back(task("done", "command"));
        const size_t at = queue.size();  // the cut task's place
        queue.push_back(t);
        if (c.another) queue.push_back(task("next", "command"));
        save_queue(queue);
        fs::remove(dir.file("store/logs/action_history.jsonl"));
        FakeSystem f;
        if (c.one_before) f.answers.push_back(TaskRun{true, 0, "", "", ""});
        f.answers.push_back(c.first);
        f.during_run = [&] {
            if (f.calls.size() == at + 1) f.stop = !c.stop_in_pause;
        };
        f.during_sleep = [&] { f.stop = true; };
        const Json r = run_pending(std::nullopt, f.system());
        EXPECT_EQ(f.calls.size(), at + 1);

        const std::vector<ResumeTask> q = saved();
        ASSERT_EQ(q.size(), queue.size());
        const ResumeTask& after = q[at];
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.attempts, c.attempts_before + 1);
        EXPECT_EQ(after.error, "Interrupted");
        EXPECT_EQ(after.returncode, c.first.exit_code);
        EXPECT_EQ(after.completed_at.has_value(), std::string(c.status) == "failed");
        if (c.one_before) {
            EXPECT_EQ(q[0].status, "completed");
        }
        if (c.another) {
            EXPECT_EQ(q.back().status, "pending");
            EXPECT_EQ(q.back().attempts, 0u);
        }
        // The record: what ran, as the file holds it, and no success.
        EXPECT_EQ(r["ok"], false) << r.dump(1);
        EXPECT_EQ(r["error"], "Interrupted");
        EXPECT_EQ(r["network"]["ready"], true);
        EXPECT_EQ(r["executed_count"], at + 1);
        ASSERT_EQ(r["tasks"].size(), at + 1) << r.dump(1);
        for (size_t i = 0; i <= at; ++i) EXPECT_EQ(r["tasks"][i], resume_task_to_json(q[i]));
        EXPECT_EQ(r["tasks"][at]["status"], c.status);
        EXPECT_EQ(r["tasks"][at]["error"], "Interrupted");

        const std::string log = test::read_bytes(t.log_file);
        EXPECT_NE(log.find("## STDOUT\n" + c.first.out + "\n"), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with("\n## EXCEPTION\nInterrupted\n")) << log;
        const std::vector<Json> lines = action_lines();
        ASSERT_EQ(lines.size(), at + 1);
        EXPECT_EQ(lines.back()["command"], "resume exec a");
        EXPECT_EQ(lines.back()["ok"], false);
        EXPECT_EQ(lines.back()["error"], "Interrupted");
        // Its lock is let go and its file removed.
        EXPECT_FALSE(fs::exists(task_lock_path(root(), t) + ".lock"));
        // No tool starts after the stop: the logon task stays.
        EXPECT_TRUE(f.tools.empty());

        // The next pass retries it only while it has attempts left.
        FakeSystem later;
        const Json next = run_pending(std::nullopt, later.system());
        const bool retried = std::string(c.status) == "pending";
        EXPECT_FALSE(next.contains("unfinished")) << next.dump(1);  // the stop recorded it already
        EXPECT_FALSE(next.contains("ok")) << next.dump(1);
        ASSERT_EQ(later.calls.size(), (retried ? 1u : 0u) + (c.another ? 1u : 0u));
        if (retried) {
            EXPECT_EQ(later.calls[0].env[0].second, "resume:a");
            const ResumeTask again = saved()[at];
            EXPECT_EQ(again.status, "completed");
            EXPECT_EQ(again.attempts, c.attempts_before + 2);
            EXPECT_EQ(again.error, std::nullopt);
        } else {
            EXPECT_EQ(saved()[at].status, "failed");
        }
    }
}

// A stop that comes where no task is cut: after a task ended by itself (it
// keeps its own result, and the pass starts nothing more), or during the
// network wait (no task starts, and the wait has no outcome to report).
TEST_F(ResumeRunner, AStopBetweenTasksReportsWhatRan) {
    struct Case {
        const char* name;
        bool network_wait;  // an agent task waits for a network that never answers
    };
    for (const Case c : {Case{"after a task ended", false}, Case{"during the network wait", true}}) {
        SCOPED_TRACE(c.name);
        ResumeTask first = c.network_wait ? task("a", "claude") : task("a", "command");
        save_queue({first, task("b", "command")});
        FakeSystem f;
        f.network = !c.network_wait;
        f.answers = {TaskRun{true, 0, "done", "", ""}};
        f.during_run = [&] { f.stop = true; };
        f.during_sleep = [&] { f.stop = true; };
        const Json r = run_pending(std::nullopt, f.system());
        const std::vector<ResumeTask> q = saved();
        EXPECT_EQ(r["ok"], false) << r.dump(1);
        EXPECT_EQ(r["error"], "Interrupted");
        EXPECT_EQ(q[1].status, "pending");
        EXPECT_EQ(q[1].attempts, 0u);
        EXPECT_TRUE(f.tools.empty());
        if (c.network_wait) {
            EXPECT_TRUE(f.calls.empty());
            EXPECT_EQ(f.sleeps.size(), 1u);
            EXPECT_EQ(q[0].status, "pending");
            EXPECT_EQ(q[0].attempts, 0u);
            EXPECT_EQ(r, (Json{{"executed_count", 0}, {"tasks", Json::array()}, {"ok", false},
                               {"error", "Interrupted"}}));
        } else {
            EXPECT_EQ(f.calls.size(), 1u);
            EXPECT_EQ(q[0].status, "completed");
            EXPECT_EQ(q[0].returncode, 0);
            EXPECT_EQ(q[0].error, std::nullopt);
            EXPECT_EQ(r["executed_count"], 1);
            EXPECT_EQ(r["tasks"], Json::array({resume_task_to_json(q[0])}));
        }
    }
}

// A pass ended outright (killed, the machine down) records nothing and leaves
// its task "running"; the lock it held, which the system let go, tells the
// next pass. That pass records the attempt as a stopped pass does and runs the
// task again while it has attempts left. A task a live pass holds is left
// alone.
TEST_F(ResumeRunner, ATaskLeftRunningByAPassThatEndedIsRecorded) {
    struct Case {
        const char* name;
        const char* agent;      // claude: two attempts, command: one
        bool lock_file;         // false: a queue file written before task locks
        bool live_pass;         // a live pass holds the task's lock
        const char* recorded;   // its status once recorded; null: left alone
    };
    const Case cases[] = {
        {"attempts left", "claude", true, false, "pending"},
        {"no attempts left", "command", true, false, "failed"},
        {"an old queue file", "claude", false, false, "pending"},
        {"a live pass runs it", "claude", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeTask t = task("a", c.agent);
        t.status = "running";
        t.attempts = 1;
        t.started_at = "2026-01-01T00:00:05+00:00";
        save_queue({t});
        fs::create_directories(fs::path(t.log_file).parent_path());
        test::write_bytes(t.log_file, "an earlier log\n");
        const std::string lock_file = task_lock_path(root(), t) + ".lock";
        fs::remove(lock_file);
        if (c.lock_file) win32::FileLock::try_exclusive(task_lock_path(root(), t));  // made, and let go
        std::unique_ptr<win32::FileLock> live;
        if (c.live_pass) live = win32::FileLock::try_exclusive(task_lock_path(root(), t));

        FakeSystem f;
        const Json r = run_pending(std::nullopt, f.system());
        const ResumeTask after = saved().at(0);
        if (!c.recorded) {
            EXPECT_EQ(r, (Json{{"executed_count", 0}, {"tasks", Json::array()}}));
            EXPECT_TRUE(f.calls.empty());
            EXPECT_EQ(resume_task_to_json(after), resume_task_to_json(t));
            EXPECT_TRUE(fs::exists(lock_file));
            EXPECT_TRUE(f.tools.empty());
            continue;
        }
        EXPECT_EQ(r["unfinished"], Json::array({{{"id", "a"}, {"status", c.recorded}}}));
        if (std::string(c.recorded) == "pending") {
            // Run again in this pass, as its second attempt, without the old error.
            ASSERT_EQ(f.calls.size(), 1u);
            EXPECT_EQ(r["executed_count"], 1);
            EXPECT_EQ(after.status, "completed");
            EXPECT_EQ(after.attempts, 2u);
            EXPECT_EQ(after.returncode, 0);
            EXPECT_EQ(after.error, std::nullopt);
        } else {
            EXPECT_TRUE(f.calls.empty());
            EXPECT_EQ(r["executed_count"], 0);
            EXPECT_EQ(after.status, "failed");
            EXPECT_EQ(after.attempts, 1u);
            EXPECT_EQ(after.error, "The pass that ran this task ended before it finished");
            EXPECT_EQ(after.returncode, -1);
            EXPECT_EQ(after.elapsed_ms, std::nullopt);
            EXPECT_EQ(after.started_at, t.started_at);
            EXPECT_TRUE(after.completed_at.has_value());
            EXPECT_EQ(test::read_bytes(t.log_file), "an earlier log\n");
            // Nothing is pending any longer: the logon task goes.
            ASSERT_FALSE(f.tools.empty());
            EXPECT_EQ(f.tools.back(), (Args{"schtasks", "/Delete", "/TN", "QUILLON_BOOT_GUARD", "/F"}));
        }
        EXPECT_FALSE(fs::exists(lock_file));
    }
}

// The id and time of adding come from a file anyone may edit: whatever they
// hold, a task's lock file is one of continuation/, and a pass records such a
// task as any other.
TEST_F(ResumeRunner, ATaskLockStaysInItsFolderWhateverTheQueueHolds) {
    const std::pair<std::string, std::string> cases[] = {
        {"../../escape", "2026-01-01T00:00:00+00:00"},
        {"a", "/../escape/../../x"},
        {"..\\..\\escape", "C:\\escape"},
        {"", ""},
        {std::string(100000, '/') + "escape", std::string(5000, '.')},
    };
    std::vector<ResumeTask> queue;
    for (const auto& [id, created_at] : cases) {
        ResumeTask t = task("x", "command");
        t.id = id;
        t.created_at = created_at;
        t.status = "running";
        t.attempts = 1;
        t.log_file = dir.file("store/logs/task.log");
        const fs::path lock_file = task_lock_path(root(), t) + ".lock";
        EXPECT_EQ(lock_file.parent_path(), fs::path(root()) / "continuation");
        EXPECT_TRUE(std::regex_match(lock_file.filename().string(), std::regex("running_[0-9a-f]{32}\\.lock")))
            << lock_file;
        queue.push_back(t);
    }
    save_queue(queue);
    const Json r = run_pending(std::nullopt, fake.system());
    EXPECT_EQ(r["unfinished"].size(), std::size(cases)) << r.dump(1);
    for (const ResumeTask& t : saved()) EXPECT_EQ(t.status, "failed");
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().string().find("escape"), std::string::npos) << e.path();
        EXPECT_FALSE(e.path().filename().string().starts_with("running_")) << e.path();
    }
}

// Two passes at once: each runs only the tasks it took. The lock of a task is
// held while it runs and removed after, and a lock file nobody holds (its task
// gone from the queue) is removed.
TEST_F(ResumeRunner, TwoPassesAtOnceEachRunOnlyTheTasksTheyTook) {
    const ResumeTask a = task("a", "command");
    save_queue({a, task("b", "command")});
    const ResumeTask gone = task("gone", "command");
    win32::FileLock::try_exclusive(task_lock_path(root(), gone));
    ASSERT_TRUE(fs::exists(task_lock_path(root(), gone) + ".lock"));

    FakeSystem second;
    Json inner;
    fake.during_run = [&] {
        if (fake.calls.size() != 1) return;
        EXPECT_EQ(win32::FileLock::try_exclusive(task_lock_path(root(), a)), nullptr) << "a's lock is free";
        inner = run_pending(std::nullopt, second.system());  // while the first pass runs a
    };
    const Json r = run_pending(std::nullopt, fake.system());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].env[0].second, "resume:a");
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].env[0].second, "resume:b");
    EXPECT_FALSE(inner.contains("unfinished")) << inner.dump(1);
    EXPECT_EQ(inner["executed_count"], 1);
    EXPECT_EQ(r["executed_count"], 1);
    EXPECT_EQ(r["tasks"][0]["id"], "a");
    for (const ResumeTask& t : saved()) {
        EXPECT_EQ(t.status, "completed") << t.id;
        EXPECT_EQ(t.attempts, 1u) << t.id;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.file("store/continuation")))
        if (e.path().filename().string().starts_with("running_")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << Json(left).dump();
}

// A pass takes a task with the attempts the file holds when it starts it, not
// those it read at its start: another pass may have run it meanwhile (and
// been stopped, or killed, with attempts left). No attempt is forgotten, so
// the task never runs more often than it may.
TEST_F(ResumeRunner, ATaskRunByAnotherPassMeanwhileKeepsItsAttempts) {
    enum class Meanwhile { stopped, killed, used_up };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        const char* left_error;  // b's error once the other pass is done with it
        size_t runs;             // b's runs in the first pass
        const char* error;       // b's error at the end
    };
    const char* const ended = "The pass that ran this task ended before it finished";
    const Case cases[] = {
        {"the other pass was stopped", Meanwhile::stopped, "Interrupted", 1, nullptr},
        {"the other pass was killed", Meanwhile::killed, ended, 1, nullptr},
        {"its attempts were used up", Meanwhile::used_up, nullptr, 0, "Exceeded max_attempts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save_queue({task("a", "command"), task("b", "claude")});  // b: two attempts
        FakeSystem first, other;
        first.answers = {TaskRun{true, 0, "", "", ""}, TaskRun{true, 1, "", "no", ""}, TaskRun{true, 1, "", "no", ""}};
        first.during_run = [&] {
            if (first.calls.size() != 1) return;
            // While the first pass runs a, b's attempts are spent elsewhere.
            std::vector<ResumeTask> q = saved();
            if (c.meanwhile == Meanwhile::used_up) {
                q.at(1).attempts = 2;
                save_queue(q);
                return;
            }
            if (c.meanwhile == Meanwhile::killed) {
                q.at(1).status = "running";
                q.at(1).attempts = 1;
                save_queue(q);
                other.stop = true;  // records b and stops before running anything
            } else {
                other.answers = {TaskRun{true, -1, "", "", "", true}};
            }
            EXPECT_EQ(run_pending(std::nullopt, other.system())["error"], "Interrupted");
            const ResumeTask left = saved().at(1);
            EXPECT_EQ(left.status, "pending");
            EXPECT_EQ(left.attempts, 1u);
            EXPECT_EQ(left.error, c.left_error);
        };
        const Json r = run_pending(std::nullopt, first.system());
        ASSERT_EQ(first.calls.size(), 1 + c.runs);
        if (c.runs) {
            EXPECT_EQ(first.calls[1].env[0].second, "resume:b");
        }
        const ResumeTask after = saved().at(1);
        EXPECT_EQ(after.status, "failed");
        EXPECT_EQ(after.attempts, 2u);
        EXPECT_EQ(after.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
        EXPECT_EQ(r["executed_count"], 1 + c.runs) << r.dump(1);
    }
}

TEST_F(ResumeRunner, BootRunHoldsTheLockFileWhileTasksRun) {
    save_queue({task("a", "command")});
    const std::string lock_file = root() + "/continuation/boot_run.lock";
    const std::string locked = root() + "/continuation/boot_run";
    std::atomic<bool> got{false};
    std::thread other;
    fake.during_run = [&] {
        // Another boot run of this root must wait for the lock.
        other = std::thread([&] {
            win32::FileLock second(locked, win32::FileLock::Mode::exclusive);
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(got);
    };
    Json r = boot_run(root(), fake.system());
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(r["post_reboot_resume"]["executed_count"], 1);
    EXPECT_EQ(fs::file_size(lock_file), 0u);
}

TEST(ResumeRunnerText, LogCommandEscapes) {
    EXPECT_EQ(bracketed_command({"a\\b", "q\"", "t\tn\nr\r", std::string("\x01\x1b", 2), "ü"}),
              "[\"a\\\\b\", \"q\\\"\", \"t\\tn\\nr\\r\", \"\\u{1}\\u{1b}\", \"ü\"]");
    EXPECT_EQ(task_log_text({"x"}, Json{{"waited_ms", 12.5}, {"ready", false}}, 2, 0, 6012.47, "o", "e", ""),
              "# Command: [\"x\"]\n# NetworkWait: {\"ready\":false,\"waited_ms\":12.5}\n# Attempts: 2\n"
              "# ReturnCode: 0\n# ElapsedMs: 6012.47\n\n## STDOUT\no\n\n## STDERR\ne\n");
}

TEST(ResumeRunnerText, NetworkEndpointsSetting) {
    test::EnvGuard env;
    env.unset("TOVAK_RESUME_NETWORK_ENDPOINTS");
    auto defaults = network_endpoints();
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].second, 443);
    EXPECT_EQ(defaults[1].second, 53);
    env.set("TOVAK_RESUME_NETWORK_ENDPOINTS", " 127.0.0.1:9 , bad, 127.0.0.2:70000,127.0.0.3:53");
    EXPECT_EQ(network_endpoints(),
              (std::vector<std::pair<std::string, uint16_t>>{{"127.0.0.1", 9}, {"127.0.0.3", 53}}));
}

}  // namespace
}  // namespace tovak::resume
