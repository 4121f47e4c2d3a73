// The resume queue commands and the runner through the linux binary, with a
// stand-in powershell.exe on the recorded PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "isolated_env.h"
#include "json_output.h"
#include "paths.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class ResumeCli : public IsolatedEnv {
protected:
    void SetUp() override {
        IsolatedEnv::SetUp();
        fs::create_directories(bin());
        fs::create_directories(dir() / "work");
        // Writes what it was given to calls.txt, then follows its instructions.
        write_file(bin() / "powershell.exe",
                   "#!/bin/sh\n"
                   "{ echo \"args:$*\"; echo \"caller:$TOVAK_CALLER\"; echo \"cwd:$(pwd)\"; } >> \"$RESUME_STANDIN_LOG\"\n"
                   "case \"$5\" in\n"
                   "  exit*) echo \"failing\" >&2; exit \"${5#exit }\";;\n"
                   "  sleep*) touch \"$RESUME_STANDIN_LOG.started\"; sleep \"${5#sleep }\";;\n"
                   "  until-go) touch \"$RESUME_STANDIN_LOG.started\";\n"
                   "    while [ ! -f \"$RESUME_STANDIN_LOG.go\" ]; do sleep 0.05; done;;\n"
                   "  wait-for*) touch \"$RESUME_STANDIN_LOG.${5#wait-for }.started\";\n"
                   "    while [ ! -f \"$RESUME_STANDIN_LOG.${5#wait-for }.go\" ]; do sleep 0.05; done;;\n"
                   "  flood) echo \"pid:$$\" >> \"$RESUME_STANDIN_LOG\"; exec yes;;\n"
                   "esac\n"
                   "echo \"ran $5\"\n");
        fs::permissions(bin() / "powershell.exe", fs::perms::owner_all);
    }
    fs::path bin() const { return dir() / "bin"; }
    fs::path standin_log() const { return dir() / "calls.txt"; }
    EnvOverrides extra() const {
        return {{"TOVAK_CALLER", "cli-test"},
                {"QUILLON_POINTER", (dir() / "pointer.json").string()},
                {"PATH", bin().string() + ":/usr/bin:/bin"},
                {"RESUME_STANDIN_LOG", standin_log().string()}};
    }
    ProcessResult run(std::vector<std::string> args) {
        args.push_back("-j");
        return run_tovak(args, {}, 30s, extra());
    }
    // The command's own result, without the envelope's ok and elapsed_ms.
    Json ok(const std::vector<std::string>& args) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        Json out = parse_output(r);
        EXPECT_EQ(out.value("ok", false), true);
        out.erase("ok");
        out.erase("elapsed_ms");
        return out;
    }
    std::string fails(const std::vector<std::string>& args) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        return parse_output(r).value("error", "");
    }
    Json add_command(const std::string& command) {
        return ok({"resume", "add", "--agent", "command", "--command", command, "--cwd", (dir() / "work").string()});
    }
    fs::path queue_file() const { return storage_dir() / "continuation" / "resume_queue.json"; }
};

TEST_F(ResumeCli, AddListCancelClear) {
    Json list = ok({"resume", "list"});
    EXPECT_EQ(list["count"], 0);
    EXPECT_EQ(list["tasks"], Json::array());
    EXPECT_EQ(list["boot_task_registered"], false);
    EXPECT_FALSE(fs::exists(queue_file()));

    Json added = add_command("  Write-Output one ");
    const Json& task = added["task"];
    EXPECT_TRUE(std::regex_match(task["id"].get<std::string>(), std::regex("res_\\d{8}_\\d{6}_1_[0-9a-f]{8}")));
    EXPECT_EQ(task["status"], "pending");
    EXPECT_EQ(task["agent"], "command");
    EXPECT_EQ(task["command"], "Write-Output one");
    EXPECT_EQ(task["prompt"], "");
    EXPECT_EQ(task["resolved_bin"], nullptr);
    EXPECT_EQ(task["max_attempts"], 1);
    EXPECT_EQ(task["attempts"], 0);
    EXPECT_EQ(task["cwd"], fs::canonical(dir() / "work").string());
    EXPECT_EQ(task["owner_env"]["PATH"], bin().string() + ":/usr/bin:/bin");
    EXPECT_EQ(task["owner_env"]["HOME"], home().string());
    EXPECT_EQ(task["log_file"], (storage_dir() / "logs" / ("resume_" + task["id"].get<std::string>() + ".log")).string());
    // No task scheduler here: the task is queued all the same.
    EXPECT_EQ(added["boot_task"]["registered"], false);
    EXPECT_EQ(added["boot_task"]["returncode"], 1);
    EXPECT_EQ(added["boot_task"]["triggers"], Json::array());
    EXPECT_EQ(added["boot_task"]["storage_dir"], storage_dir().string());

    Json agent = ok({"resume", "add", "--agent", " Claude ", "--prompt", " go ", "--cwd", "does/not/exist",
                     "--model", "", "--note", " n "});
    EXPECT_EQ(agent["task"]["agent"], "claude");
    EXPECT_EQ(agent["task"]["max_attempts"], 2);
    EXPECT_EQ(agent["task"]["resolved_bin"], Json::array({"claude"}));
    EXPECT_EQ(agent["task"]["cwd"], "does/not/exist");
    EXPECT_EQ(agent["task"]["model"], "");
    EXPECT_EQ(agent["task"]["effort"], nullptr);
    EXPECT_EQ(agent["task"]["note"], "n");
    const std::string id2 = agent["task"]["id"];
    EXPECT_TRUE(std::regex_match(id2, std::regex("res_\\d{8}_\\d{6}_2_[0-9a-f]{8}"))) << id2;

    list = ok({"resume", "list"});
    ASSERT_EQ(list["count"], 2);
    EXPECT_EQ(list["tasks"][0], task);

    // Cancel finds the id ignoring ASCII case and surrounding blanks.
    std::string upper = id2;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    Json cancelled = ok({"resume", "cancel", "  " + upper + " "});
    EXPECT_EQ(cancelled["cancelled"]["id"], id2);
    EXPECT_EQ(cancelled["cancelled"]["status"], "cancelled");
    EXPECT_TRUE(cancelled["cancelled"]["cancelled_at"].is_string());
    EXPECT_EQ(fails({"resume", "cancel", " res_nope "}), "Resume task ' res_nope ' not found");

    Json cleared = ok({"resume", "clear"});
    EXPECT_EQ(cleared, (Json{{"removed", 1}, {"remaining", 1}}));
    EXPECT_EQ(ok({"resume", "list"})["tasks"][0]["id"], task["id"]);
    EXPECT_EQ(ok({"resume", "clear", "--all"}), (Json{{"removed", 1}, {"remaining", 0}}));
    EXPECT_EQ(read_file(queue_file()), "[]");
    const std::string again = add_command("x")["task"]["id"];
    // Numbered from 1 again, and still an id no task had before.
    EXPECT_TRUE(std::regex_match(again, std::regex("res_\\d{8}_\\d{6}_1_[0-9a-f]{8}"))) << again;
    EXPECT_NE(again, task["id"]);
}

// A damaged queue lists as empty with a warning naming it; the next change
// keeps it aside before replacing it. A blank one is an empty queue.
TEST_F(ResumeCli, ADamagedQueueWarnsWhenListed) {
    fs::create_directories(queue_file().parent_path());
    write_file(queue_file(), "  \n");
    ProcessResult r = run({"resume", "list"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");

    const std::string damaged = "[{\"id\": \"res_1\", \"status\": \"pending\"}]";
    write_file(queue_file(), damaged);
    r = run({"resume", "list"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(parse_output(r)["count"], 0);
    EXPECT_EQ(r.err, "Warning: the resume queue '" + queue_file().string() +
                         "' cannot be read (it holds no valid list of tasks): it counts as empty, and the next change "
                         "to the queue keeps it aside first\n");
    EXPECT_EQ(read_file(queue_file()), damaged);  // listing changes nothing

    fs::remove(queue_file());
    fs::create_directories(queue_file());
    r = run({"resume", "list"});
    EXPECT_EQ(r.err.rfind("Warning: the resume queue '" + queue_file().string() + "' cannot be read ('" +
                              queue_file().string() + "' is not a regular file)",
                          0),
              0u)
        << r.err;
}

TEST_F(ResumeCli, AddRefusesIncompleteTasks) {
    EXPECT_EQ(fails({"resume", "add", "--agent", "gemini", "--prompt", "p"}),
              "agent must be one of: agy, claude, codex, command");
    EXPECT_EQ(fails({"resume", "add"}), "agent must be one of: agy, claude, codex, command");
    EXPECT_EQ(fails({"resume", "add", "--agent", "codex", "--prompt", "   "}),
              "--prompt is required when --agent is agy, claude, or codex");
    EXPECT_EQ(fails({"resume", "add", "--agent", "command", "--command", " "}),
              "--command is required when --agent command");
    EXPECT_FALSE(fs::exists(queue_file()));
}

TEST_F(ResumeCli, RunPendingRunsCommandTasks) {
    const std::string good = add_command("fine")["task"]["id"];
    const std::string bad = add_command("exit 3")["task"]["id"];
    Json pass = ok({"resume", "run-pending"});
    EXPECT_EQ(pass["executed_count"], 2);
    EXPECT_EQ(pass["network"], (Json{{"ready", true}, {"waited_ms", 0.0}}));
    EXPECT_EQ(pass["tasks"][0]["status"], "completed");
    EXPECT_EQ(pass["tasks"][0]["returncode"], 0);
    EXPECT_EQ(pass["tasks"][1]["status"], "failed");
    EXPECT_EQ(pass["tasks"][1]["returncode"], 3);
    EXPECT_EQ(pass["tasks"][1]["error"], nullptr);

    const std::vector<std::string> calls = split_lines(read_file(standin_log()));
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "args:-NoProfile -ExecutionPolicy Bypass -Command fine");
    EXPECT_EQ(calls[1], "caller:resume:" + good);
    EXPECT_EQ(calls[2], "cwd:" + fs::canonical(dir() / "work").string());
    EXPECT_EQ(calls[4], "caller:resume:" + bad);

    const std::string log = read_file(storage_dir() / "logs" / ("resume_" + good + ".log"));
    EXPECT_NE(log.find("# ReturnCode: 0\n"), std::string::npos);
    EXPECT_NE(log.find("\n## STDOUT\nran fine\n\n"), std::string::npos);
    EXPECT_NE(read_file(storage_dir() / "logs" / ("resume_" + bad + ".log")).find("## STDERR\nfailing\n\n"),
              std::string::npos);

    // The audit log has one record per task run.
    int runs = 0;
    for (const auto& line : split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"))) {
        Json rec = Json::parse(line);
        if (rec["command"].get<std::string>().rfind("resume exec ", 0) != 0) continue;
        ++runs;
        if (rec["command"] == "resume exec " + bad) {
            EXPECT_EQ(rec["error"], "failing\n");
        }
    }
    EXPECT_EQ(runs, 2);
    // Nothing is pending now: a second pass runs nothing.
    EXPECT_EQ(ok({"resume", "run-pending"}), (Json{{"executed_count", 0}, {"tasks", Json::array()}}));
}

// A task whose program is nowhere on its recorded PATH fails naming that
// program, in its result, its log and its audit record.
TEST_F(ResumeCli, MissingProgramIsNamed) {
    fs::remove(bin() / "powershell.exe");
    const std::string id = add_command("fine")["task"]["id"];
    const Json pass = ok({"resume", "run-pending"});
    ASSERT_EQ(pass["executed_count"], 1);
    const Json& task = pass["tasks"][0];
    const std::string error = "program 'powershell.exe' not found";
    EXPECT_EQ(task["status"], "failed");
    EXPECT_EQ(task["returncode"], -1);
    EXPECT_EQ(task["error"], error);
    const std::string log = read_file(storage_dir() / "logs" / ("resume_" + id + ".log"));
    EXPECT_TRUE(log.ends_with("\n## EXCEPTION\n" + error + "\n")) << log;
    bool audited = false;
    for (const auto& line : split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"))) {
        const Json rec = Json::parse(line);
        if (rec["command"] == "resume exec " + id) audited = rec["error"] == error;
    }
    EXPECT_TRUE(audited);
}

// A pass that may not make a task's lock file (in a continuation folder where
// no file may be added) does not run the task, and says why: the lock file
// and the system's cause.
TEST_F(ResumeCli, ATaskWhoseLockCannotBeMadeIsNotRunAndTheCauseIsNamed) {
    // Root may write anywhere: the commands then run as an unprivileged user.
    const std::optional<std::vector<std::string>> unprivileged = unprivileged_prefix();
    if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
    const std::vector<std::string>& as_user = *unprivileged;
    const fs::path shared = dir() / "shared";
    fs::create_directories(shared);
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all);
    const EnvOverrides user_env = merge_env(merge_env(env(), extra()),
                                            {{"HOME", (shared / "home").string()},
                                             {"QUILLON_STORAGE_DIR", (shared / "storage").string()},
                                             {"QUILLON_POINTER", (shared / "pointer.json").string()},
                                             {"QUILLON_SESSION", (shared / "session.json").string()},
                                             {"TMPDIR", shared.string()}});
    auto run_as_user = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = as_user;
        argv.push_back(tovak_exe().string());
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("-j");
        return run_program(argv, user_env, {}, 30s, shared.string());
    };
    const ProcessResult added =
        run_as_user({"resume", "add", "--agent", "command", "--command", "fine", "--cwd", shared.string()});
    ASSERT_EQ(added.exit_code, 0) << describe(added);
    const std::string id = parse_output(added)["task"]["id"];
    const fs::path continuation = shared / "storage" / "continuation";
    const std::string before = read_file(continuation / "resume_queue.json");
    fs::permissions(continuation, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    const ProcessResult r = run_as_user({"resume", "run-pending"});
    fs::permissions(continuation, fs::perms::owner_all);  // lets the test folder be removed
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const Json pass = parse_output(r);
    EXPECT_EQ(pass["executed_count"], 0) << pass.dump(1);
    ASSERT_EQ(pass["not_started"].size(), 1u) << pass.dump(1);
    EXPECT_EQ(pass["not_started"][0]["id"], id);
    const std::string error = pass["not_started"][0]["error"];
    EXPECT_TRUE(std::regex_match(error, std::regex("Failed to lock '" + continuation.string() +
                                                   "/running_[0-9a-f]{32}\\.lock': Permission denied \\(os error 13\\)")))
        << error;
    EXPECT_EQ(read_file(continuation / "resume_queue.json"), before);  // still pending, no attempt used
    EXPECT_FALSE(fs::exists(standin_log()));
}

// A task that prints without end is ended at the 64 MB bound and fails with
// the reason as its error, in its log and in the audit record; the output it
// wrote is not kept.
TEST_F(ResumeCli, TaskPrintingWithoutEndIsEndedAndFails) {
    const std::string id = add_command("flood")["task"]["id"];
    const Json pass = ok({"resume", "run-pending"});
    ASSERT_EQ(pass["executed_count"], 1);
    const Json& task = pass["tasks"][0];
    EXPECT_EQ(task["status"], "failed");
    EXPECT_EQ(task["returncode"], -1);
    const std::string message =
        "printed more than 64 MB on standard output and was stopped; send its output to a file instead";
    const std::string error = task["error"];
    EXPECT_TRUE(error.starts_with("'") && error.ends_with("powershell.exe' " + message)) << error;

    const std::string log = read_file(storage_dir() / "logs" / ("resume_" + id + ".log"));
    EXPECT_NE(log.find("## STDOUT\n\n\n## STDERR\n\n\n## EXCEPTION\n" + error + "\n"), std::string::npos) << log;
    bool audited = false;
    for (const auto& line : split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"))) {
        const Json rec = Json::parse(line);
        if (rec["command"] == "resume exec " + id) audited = rec["error"] == error;
    }
    EXPECT_TRUE(audited);

    std::string pid;
    for (const std::string& line : split_lines(read_file(standin_log())))
        if (line.starts_with("pid:")) pid = line.substr(4);
    ASSERT_FALSE(pid.empty());
    const std::string stat = read_file("/proc/" + pid + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << "the task still prints";
    if (!stat.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// `resume clear --all` while a pass runs a task, then `resume add` in the
// second that task was added: the new task gets an id of its own, and the
// pass, ending, writes its outcome over nothing of it; the next pass runs it.
TEST_F(ResumeCli, ATaskAddedWhileARemovedOneRunsIsKept) {
    // The running task's id is the one `resume add` would give a few seconds
    // from now, when the second process runs it.
    const std::time_t second = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 4s);
    std::tm local{};
    localtime_r(&second, &local);
    char stamp[32];
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local), 0u);
    const std::string old_id = std::string("res_") + stamp + "_1";
    add_command("until-go");
    nlohmann::ordered_json queue = nlohmann::ordered_json::parse(read_file(queue_file()));
    queue[0]["id"] = old_id;
    write_file(queue_file(), queue.dump(2));

    Subprocess pass({tovak_exe().string(), "resume", "run-pending", "--json"}, merge_env(env(), extra()), "",
                    dir().string());
    const fs::path started = standin_log().string() + ".started";
    for (int i = 0; i < 1500 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(started));
    EXPECT_EQ(ok({"resume", "clear", "--all"}), (Json{{"removed", 1}, {"remaining", 0}}));
    std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(second) + 20ms);
    const Json added = add_command("Write-Output added")["task"];
    EXPECT_NE(added["id"], old_id);
    write_file(standin_log().string() + ".go", "");
    const ProcessResult r = pass.wait(60s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const Json ran = parse_output(r)["tasks"][0];
    EXPECT_EQ(ran["id"], old_id);

    const Json list = ok({"resume", "list"});
    ASSERT_EQ(list["count"], 1) << list.dump(1);
    EXPECT_EQ(list["tasks"][0], added);
    const Json next = ok({"resume", "run-pending"});
    ASSERT_EQ(next["executed_count"], 1);
    EXPECT_EQ(next["tasks"][0]["id"], added["id"]);
    EXPECT_EQ(next["tasks"][0]["status"], "completed");
    EXPECT_NE(read_file(standin_log()).find("-Command Write-Output added\n"), std::string::npos);
    // Each kept its own log.
    EXPECT_NE(read_file(ran["log_file"].get<std::string>()).find("until-go"), std::string::npos);
    EXPECT_NE(read_file(added["log_file"].get<std::string>()).find("ran Write-Output added"), std::string::npos);
}

// A pass ended outright (SIGKILL) while its task runs records nothing: the
// task stays "running", and a pass started meanwhile leaves it to the live
// one. The next pass after the kill records that attempt and, while the task
// has attempts left, runs it again.
TEST_F(ResumeCli, ATaskLeftRunningByAKilledPassIsRecordedByTheNext) {
    const fs::path started = standin_log().string() + ".started", go = standin_log().string() + ".go";
    for (const int max_attempts : {2, 1}) {
        SCOPED_TRACE("max_attempts " + std::to_string(max_attempts));
        ok({"resume", "clear", "--all"});
        fs::remove(started);
        fs::remove(go);
        const std::string id = add_command("until-go")["task"]["id"];
        Json queue = Json::parse(read_file(queue_file()));
        queue[0]["max_attempts"] = max_attempts;
        write_file(queue_file(), queue.dump(2));

        Subprocess first({tovak_exe().string(), "resume", "run-pending", "--json"}, merge_env(env(), extra()), "",
                         dir().string());
        ASSERT_TRUE(wait_until(30s, [&] { return fs::exists(started); }));
        // A second pass meanwhile leaves the task to the live one.
        EXPECT_EQ(ok({"resume", "run-pending"}), (Json{{"executed_count", 0}, {"tasks", Json::array()}}));
        EXPECT_TRUE(first.running());
        EXPECT_EQ(Json::parse(read_file(queue_file()))[0]["status"], "running");

        ::kill(first.pid(), SIGKILL);
        const ProcessResult killed = first.wait(30s);
        EXPECT_EQ(killed.term_signal, SIGKILL) << describe(killed);
        EXPECT_EQ(killed.out, "");
        EXPECT_EQ(Json::parse(read_file(queue_file()))[0]["status"], "running");  // nothing recorded
        // The linux build leaves the task's program running: let it end.
        write_file(go, "");

        const Json next = ok({"resume", "run-pending"});
        const bool attempts_left = max_attempts > 1;
        EXPECT_EQ(next["unfinished"], Json::array({{{"id", id}, {"status", attempts_left ? "pending" : "failed"}}}))
            << next.dump(1);
        const Json task = Json::parse(read_file(queue_file()))[0];
        if (attempts_left) {
            ASSERT_EQ(next["executed_count"], 1) << next.dump(1);
            EXPECT_EQ(next["tasks"][0], task);
            EXPECT_EQ(task["status"], "completed");
            EXPECT_EQ(task["attempts"], 2);
            EXPECT_EQ(task["returncode"], 0);
            EXPECT_EQ(task["error"], nullptr);
            EXPECT_NE(read_file(task["log_file"].get<std::string>()).find("ran until-go"), std::string::npos);
        } else {
            EXPECT_EQ(next["executed_count"], 0) << next.dump(1);
            EXPECT_EQ(task["status"], "failed");
            EXPECT_EQ(task["attempts"], 1);
            EXPECT_EQ(task["returncode"], -1);
            EXPECT_EQ(task["error"], "The pass that ran this task ended before it finished");
            EXPECT_TRUE(task["completed_at"].is_string());
        }
        // The pass that recorded it left no lock file behind, and the next runs nothing.
        for (const auto& e : fs::directory_iterator(queue_file().parent_path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("running_")) << e.path();
        EXPECT_EQ(ok({"resume", "run-pending"}), (Json{{"executed_count", 0}, {"tasks", Json::array()}}));
    }
}

// Two passes at once: the second runs the task behind the first one's and is
// stopped. The first, reaching that task, counts its attempts on from the
// stopped run's, not from what it read when it began.
TEST_F(ResumeCli, ATaskAnotherPassRanMeanwhileKeepsItsAttempts) {
    const std::string a = add_command("wait-for a")["task"]["id"];
    const std::string b = add_command("wait-for b")["task"]["id"];
    Json queue = Json::parse(read_file(queue_file()));
    queue[1]["max_attempts"] = 2;
    write_file(queue_file(), queue.dump(2));
    auto gate = [&](const std::string& name, const std::string& step) {
        return fs::path(standin_log().string() + "." + name + "." + step);
    };

    Subprocess first({tovak_exe().string(), "resume", "run-pending", "--json"}, merge_env(env(), extra()), "",
                     dir().string());
    ASSERT_TRUE(wait_until(30s, [&] { return fs::exists(gate("a", "started")); }));
    {
        Subprocess second({tovak_exe().string(), "resume", "run-pending", "--json"}, merge_env(env(), extra()), "",
                          dir().string());
        ASSERT_TRUE(wait_until(30s, [&] { return fs::exists(gate("b", "started")); }));
        ::kill(second.pid(), SIGTERM);
        const ProcessResult stopped = second.wait(30s);
        EXPECT_EQ(stopped.exit_code, 130) << describe(stopped);
    }
    const Json left = Json::parse(read_file(queue_file()))[1];
    EXPECT_EQ(left["status"], "pending");
    EXPECT_EQ(left["attempts"], 1);
    EXPECT_EQ(left["error"], "Interrupted");

    write_file(gate("b", "go"), "");
    write_file(gate("a", "go"), "");
    const ProcessResult r = first.wait(60s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const Json out = parse_output(r);
    ASSERT_EQ(out["executed_count"], 2) << out.dump(1);
    EXPECT_EQ(out["tasks"][0]["id"], a);
    EXPECT_EQ(out["tasks"][1]["id"], b);
    EXPECT_EQ(out["tasks"][1]["status"], "completed");
    EXPECT_EQ(out["tasks"][1]["attempts"], 2);
    EXPECT_EQ(out["tasks"][1]["error"], nullptr);
    EXPECT_EQ(Json::parse(read_file(queue_file()))[1], out["tasks"][1]);
}

TEST_F(ResumeCli, BootRunHoldsItsLockWhileTasksRun) {
    add_command("sleep 1");
    const fs::path other = dir() / "other root";
    // The logon task's command line names its storage root.
    Subprocess boot({tovak_exe().string(), "resume", "boot-run", "--storage-dir", storage_dir().string(), "--json"},
                    merge_env(env(), merge_env(extra(), {{"QUILLON_STORAGE_DIR", other.string()}})), "",
                    dir().string());
    const fs::path started = standin_log().string() + ".started";
    for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(started));

    const fs::path lock = storage_dir() / "continuation" / "boot_run.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);  // held by the boot run
    const ProcessResult r = boot.wait(30s);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // released at the end
    ::close(fd);

    Json out = parse_output(r);
    EXPECT_EQ(out["post_reboot_resume"]["executed_count"], 1);
    EXPECT_EQ(out["post_reboot_resume"]["tasks"][0]["status"], "completed");
    EXPECT_FALSE(fs::exists(other / "continuation" / "resume_queue.json"));
}

}  // namespace
