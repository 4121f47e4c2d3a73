// Commands stopped midway, by a signal to their own pid (a service manager,
// `kill`) or to their whole group (Ctrl-C at a terminal): each prints its one
// JSON document, exits with its code, leaves no process of its own running
// and leaves its state files whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_adb.h"
#include "isolated_env.h"
#include "paths.h"
#include "session_file.h"
#include "stop.h"
#include "text.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A shell line that leaves two processes running for a minute, which no tree
// walk from the program and no signal to its group reaches: a background job
// (a shell's background jobs ignore SIGINT) that the program's end leaves to
// init, and a daemon in a session of its own whose parent has exited.
const std::string kLeavesTwo = "sleep 60 > /dev/null 2>&1 & (setsid sleep 60 > /dev/null 2>&1 &); ";

// A shell line that leaves two processes (kLeavesTwo), notes its pid in `file`
// once it runs, then sleeps a minute.
std::string pid_noting(const fs::path& file) {
    return kLeavesTwo + "echo $$ > '" + file.string() + ".tmp' && mv '" + file.string() + ".tmp' '" +
           file.string() + "' && exec sleep 60";
}

class StoppedCli : public IsolatedEnv {
protected:
    void run_cases(const std::vector<StopCase>& cases) {
        run_stop_cases(
            cases,
            [this](const std::vector<std::string>& args, const EnvOverrides& more) {
                std::vector<std::string> argv{tovak_exe().string(), "-j"};
                argv.insert(argv.end(), args.begin(), args.end());
                return std::make_unique<Subprocess>(argv, merge_env(env(), more), "", dir().string());
            },
            30s);
    }

    // A shell command that notes its pid in `file` once it runs, then sleeps a minute.
    std::vector<std::string> sleeper(const fs::path& file) const { return {"sh", "--", "-c", pid_noting(file)}; }

    // A resume pass of two command tasks: the first completes, the second
    // (allowed `max_attempts`) runs a stand-in powershell.exe that starts a
    // sleeper, one more in a session of its own (out of the task's group), a
    // daemon whose parent has exited (out of the task's tree), prints, and
    // sleeps a minute. `boot`: the pass of `resume boot-run`, whose record is
    // its `post_reboot_resume`.
    StopCase resume_pass(int signal, StopTo to, uint32_t max_attempts, bool boot = false) {
        const fs::path bin = dir() / "bin", started = dir() / "task-started", hold = dir() / "task-holds";
        const EnvOverrides recorded{{"PATH", bin.string() + ":/usr/bin:/bin"}};
        auto id = std::make_shared<std::string>();
        auto setup = [=, this] {
            fs::create_directories(bin);
            write_file(bin / "powershell.exe", "#!/bin/sh\n"
                                               "if [ \"$5\" = hold ] && [ -f '" + hold.string() + "' ]; then\n"
                                               "  sleep 60 &\n"
                                               "  setsid sleep 60 &\n"
                                               "  (setsid sh -c 'exec sleep 60' &)\n"
                                               "  echo started\n"
                                               "  touch '" + started.string() + "'\n"
                                               "  exec sleep 60\n"
                                               "fi\n"
                                               "echo \"ran $5\"\n");
            fs::permissions(bin / "powershell.exe", fs::perms::owner_all);
            fs::remove(started);
            write_file(hold, "");
            fs::remove(queue_file());
            // The tasks run with the PATH recorded here.
            for (const char* command : {"first", "hold"}) {
                const ProcessResult added = run_tovak(
                    {"-j", "resume", "add", "--agent", "command", "--command", command}, {}, 30s, recorded);
                ASSERT_EQ(added.exit_code, 0) << describe(added);
                *id = one_document(added.out)["task"]["id"];
            }
            Json queue = Json::parse(read_file(queue_file()));
            queue[1]["max_attempts"] = max_attempts;
            write_file(queue_file(), queue.dump(2));
        };
        auto expect = [=, this](const Json& document) {
            expect_interrupted(document);
            // The task is recorded with the attempt it used, not left running,
            // and the record lists what the pass did as the file holds it.
            const Json queue = Json::parse(read_file(queue_file()));
            const Json& task = queue.at(1);
            const bool attempts_left = max_attempts > 1;
            EXPECT_EQ(queue.at(0)["status"], "completed");
            EXPECT_EQ(task["status"], attempts_left ? "pending" : "failed") << task.dump(1);
            EXPECT_EQ(task["attempts"], 1);
            EXPECT_EQ(task["error"], "Interrupted");
            EXPECT_EQ(task["returncode"], -1);
            const Json record = boot ? document.value("post_reboot_resume", Json()) : document;
            if (boot) {
                EXPECT_EQ(document.size(), 4u) << document.dump(1);  // ok, error, elapsed_ms and the record
                EXPECT_FALSE(record.contains("ok")) << document.dump(1);
            }
            EXPECT_EQ(record.value("executed_count", -1), 2) << document.dump(1);
            EXPECT_EQ(record.value("network", Json()), (Json{{"ready", true}, {"waited_ms", 0.0}}));
            EXPECT_EQ(record.value("tasks", Json()), queue) << document.dump(1);
            const std::string log = read_file(task["log_file"].get<std::string>());
            EXPECT_NE(log.find("\n## STDOUT\nstarted\n"), std::string::npos) << log;
            EXPECT_TRUE(log.ends_with("\n## EXCEPTION\nInterrupted\n")) << log;
            EXPECT_EQ(audit_record("resume exec " + *id).value("error", ""), "Interrupted");
            // The next pass retries it only while it has attempts left.
            fs::remove(hold);
            const ProcessResult next = run_tovak({"-j", "resume", "run-pending"}, {}, 30s);
            EXPECT_EQ(next.exit_code, 0) << describe(next);
            const Json pass = one_document(next.out);
            EXPECT_EQ(pass["executed_count"], attempts_left ? 1 : 0) << pass.dump(1);
            if (attempts_left && pass["tasks"].size() == 1) {
                EXPECT_EQ(pass["tasks"][0]["status"], "completed");
                EXPECT_EQ(pass["tasks"][0]["attempts"], 2);
                EXPECT_EQ(pass["tasks"][0]["error"], nullptr);
            }
        };
        const std::vector<std::string> args =
            boot ? std::vector<std::string>{"resume", "boot-run", "--storage-dir", storage_dir().string()}
                 : std::vector<std::string>{"resume", "run-pending"};
        return {boot ? "a boot run" : "a resume pass", setup, args, [=] { return fs::exists(started); }, signal, to,
                130, expect};
    }

    // The last audit record of `command`; null when there is none.
    Json audit_record(const std::string& command) const {
        Json found;
        for (const std::string& line : split_lines(read_file(storage_dir() / "logs" / "action_history.jsonl"))) {
            Json record = Json::parse(line);
            if (record.value("command", "") == command) found = std::move(record);
        }
        return found;
    }
    fs::path queue_file() const { return storage_dir() / "continuation" / "resume_queue.json"; }
};

// The process one of whose arguments holds `text` (0 when none does).
pid_t pid_with_argument(const std::string& text) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file(e.path() / "cmdline").find(text) != std::string::npos) return std::stoi(name);
    }
    return 0;
}

// The process has its handlers in place and its main thread sleeps in a wait
// on a condition (a futex): a command whose only wait is a pause of its own.
bool pausing(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool handles = false;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) handles = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return handles && number == SYS_futex;
}

// Releases `lock` once the command has taken the signal: it was sent while the
// command waited there, before its work was done, and the work is done after.
std::function<void(pid_t)> release_after_signal(const std::shared_ptr<HeldLock>& lock, int signal) {
    return [lock, signal](pid_t command) {
        EXPECT_TRUE(wait_until(20s, [&] { return signal_taken(command, signal); })) << "the signal was never taken";
        lock->release();
    };
}

// The JSON document in `file`; null when it holds none.
Json file_json(const fs::path& file) {
    Json j = Json::parse(read_file(file), nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// The audit record of the last command.
Json last_record(const fs::path& storage) {
    const std::vector<std::string> lines = split_lines(read_file(storage / "logs" / "action_history.jsonl"));
    Json j = lines.empty() ? Json() : Json::parse(lines.back(), nullptr, false);
    return j.is_discarded() ? Json() : j;
}
// A server or loop stopped on request has done its job: its one document,
// exit code 0.
constexpr int kStoppedOnRequest = 0;

TEST_F(StoppedCli, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path waited = dir() / "waited-pid";
    std::vector<std::string> run_waited{"process", "run", "--wait"};
    for (const std::string& a : sleeper(waited)) run_waited.push_back(a);
    const auto started = [](const fs::path& file) { return [file] { return fs::exists(file); }; };
    const auto fresh = [](const fs::path& file) { return [file] { fs::remove(file); }; };

    // A batch whose first step made a file and whose second waits for a
    // program: the first stays in the report, the third never runs.
    const fs::path batch_waited = dir() / "batch-waited-pid";
    const fs::path first = dir() / "first-done", third = dir() / "third-done";
    auto shell_step = [](const std::string& line) {
        return Json{{"op", "sys.run"}, {"executable", "sh"}, {"args", {"-c", line}}, {"wait", true}};
    };
    const std::string batch = Json::array({shell_step("touch '" + first.string() + "'"),
                                           shell_step(pid_noting(batch_waited)),
                                           shell_step("touch '" + third.string() + "'")})
                                  .dump();
    const auto batch_setup = [=] {
        for (const fs::path& f : {batch_waited, first, third}) fs::remove(f);
    };
    const auto batch_cut = [=, this](Json d) {
        expect_interrupted(d);
        EXPECT_EQ(d["completed"], false);
        EXPECT_EQ(d["failed_step"], 1);
        EXPECT_EQ(d["steps_executed"], 2);
        EXPECT_EQ(d["steps_total"], 3);
        ASSERT_EQ(d["results"].size(), 2u) << d.dump(1);
        EXPECT_EQ(d["results"][0]["ok"], true);
        EXPECT_EQ(d["results"][0]["result"]["returncode"], 0);
        EXPECT_EQ(d["results"][1]["ok"], false);
        EXPECT_EQ(d["results"][1]["error"], "Interrupted");
        EXPECT_TRUE(fs::exists(first));
        EXPECT_FALSE(fs::exists(third));
        const Json record = last_record(storage_dir());
        EXPECT_EQ(record["command"], "batch run");
        EXPECT_EQ(record["ok"], false);
        EXPECT_EQ(record["error"], "Interrupted");
        const Json saved = read_session_file(session_file())["updated_at"];
        EXPECT_TRUE(saved.is_number() && saved.get<double>() > 0) << saved;  // what ran is saved
    };
    const std::vector<std::string> run_batch{"batch", "run", batch};
    const std::vector<std::string> run_batch_on{"batch", "run", batch, "--continue-on-error"};

    // A web batch cut in its long pause, after a first step.
    const std::string web_tag = "web-cut-" + std::to_string(::getpid());
    const std::vector<std::string> web_batch{
        "web", "batch", "--steps",
        Json::array({{{"action", "sleep"}, {"ms", 0}}, {{"action", "sleep"}, {"ms", 60000}, {"tag", web_tag}},
                     {{"action", "sleep"}, {"ms", 0}}})
            .dump()};
    const auto web_pausing = [web_tag] {
        const pid_t pid = pid_with_argument(web_tag);
        return pid > 0 && pausing(pid);
    };
    const auto web_cut = [this](Json d) {
        expect_interrupted(d);
        EXPECT_EQ(d["backend"], "cdp");
        EXPECT_EQ(d["completed"], false);
        EXPECT_EQ(d["completed_steps"], 1);
        EXPECT_EQ(d["steps_executed"], 2);
        EXPECT_EQ(d["steps_total"], 3);
        EXPECT_EQ(d["failed_step"], 1);
        ASSERT_EQ(d["results"].size(), 2u) << d.dump(1);
        EXPECT_EQ(d["results"][0], (Json{{"step", 0}, {"action", "sleep"}, {"result", {{"slept_ms", 0}}}}));
        EXPECT_EQ(d["results"][1], (Json{{"step", 1}, {"action", "sleep"}, {"ok", false}, {"error", "Interrupted"}}));
        EXPECT_EQ(last_record(storage_dir())["error"], "Interrupted");
    };

    // A phone batch cut in a tap that the phone never answers, whose adb left
    // two processes that neither its tree nor its group reach.
    auto mobile_batch_row = [&](const std::string& folder, int signal, StopTo to) {
        auto adb = std::make_shared<FakeAdb>(dir() / folder / "adb");
        adb->answer({"devices"}, "List of devices attached\nemu-1\tdevice\n\n");
        adb->hang({"-s", "emu-1", "shell", "input", "tap", "10", "20"}, "", true);
        adb->answer_prefix({"-s", "emu-1", "shell", "input"});
        const std::string steps = R"([{"action":"key","key":"home"},{"action":"tap","target":"10,20"},)"
                                  R"({"action":"key","key":"back"}])";
        return StopCase{"a phone batch", {}, {"mobile", "batch", "--steps", steps},
                        [adb] { return adb->hung_pid() > 0; }, signal, to, 130,
                        [adb](Json d) {
                            expect_interrupted(d);
                            EXPECT_EQ(d["serial"], "emu-1");
                            EXPECT_EQ(d["completed"], false);
                            EXPECT_EQ(d["completed_steps"], 1);
                            EXPECT_EQ(d["steps_executed"], 2);
                            EXPECT_EQ(d["failed_step"], 1);
                            ASSERT_EQ(d["results"].size(), 2u) << d.dump(1);
                            EXPECT_EQ(d["results"][0]["action"], "key");
                            EXPECT_EQ(d["results"][0]["result"]["keycode"], "3");
                            EXPECT_EQ(d["results"][1],
                                      (Json{{"step", 1}, {"action", "tap"}, {"ok", false}, {"error", "Interrupted"}}));
                            EXPECT_FALSE(adb->called({"-s", "emu-1", "shell", "input", "keyevent", "4"}));
                        },
                        {{"PATH", adb->program().parent_path().string()}}};
    };

    // Work done although the signal came meanwhile: held at the knowledge
    // store's lock on its way to write, the command takes the signal there,
    // and writes once the lock is free. It reports what it did, and exits 0.
    const fs::path knowledge = home() / ".tovak" / "knowledge.json";
    auto knowledge_lock = std::make_shared<HeldLock>(knowledge);
    const auto done_written = [=, this](Json d) {
        EXPECT_EQ(d["ok"], true) << d.dump(1);
        EXPECT_EQ(d["app"], "gimp");
        EXPECT_EQ(d["entry"]["prefer_dark_ocr"], true);
        EXPECT_EQ(file_json(knowledge)["apps"]["gimp"]["prefer_dark_ocr"], true);
        const Json record = last_record(storage_dir());
        EXPECT_EQ(record["command"], "knowledge set");
        EXPECT_EQ(record["ok"], true);
        const Json history = read_session_file(session_file())["history"];
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back()["command"], "knowledge set");
    };
    auto knowledge_row = [&](int signal, StopTo to) {
        return StopCase{"a finished write", [=] {
                            fs::remove(knowledge);
                            knowledge_lock->hold();
                        },
                        {"knowledge", "set", "gimp", "--prefer-dark", "true"},
                        [=] { return knowledge_lock->waited_for(); }, signal, to, 0, done_written, {},
                        release_after_signal(knowledge_lock, signal)};
    };

    // A tap that was made, held on its way to remembering the point: reported
    // as made (a caller that believed otherwise would tap twice).
    const fs::path tap_bin = dir() / "adb-tap";
    auto tap_adb = std::make_shared<FakeAdb>(tap_bin / "adb");
    tap_adb->answer({"devices"}, "List of devices attached\nemu-1\tdevice\n\n");
    tap_adb->answer({"-s", "emu-1", "shell", "wm", "size"}, "Physical size: 1080x2400\n");
    tap_adb->answer({"-s", "emu-1", "exec-out", "uiautomator", "dump", "/dev/tty"},
                    fixture_text("mobile", "ui_dump.xml"));
    tap_adb->answer({"-s", "emu-1", "shell", "dumpsys", "activity", "activities"},
                    fixture_text("mobile", "activities.txt"));
    tap_adb->answer_prefix({"-s", "emu-1", "shell", "input"});
    const EnvOverrides tap_env{{"PATH", tap_bin.string()}};
    const AdbCall tap_call{"-s", "emu-1", "shell", "input", "tap", "540", "450"};
    auto taps_before = std::make_shared<long>(0);
    const auto taps = [tap_adb, tap_call] {
        const auto calls = tap_adb->calls();
        return static_cast<long>(std::count(calls.begin(), calls.end(), tap_call));
    };
    auto tap_row = [&](int signal, StopTo to) {
        return StopCase{"a finished tap", [=, this] {
                            fs::remove(knowledge);
                            *taps_before = taps();
                            const ProcessResult listed = run_tovak({"-j", "mobile", "ui"}, {}, 30s, tap_env);
                            ASSERT_EQ(listed.exit_code, 0) << describe(listed);
                            knowledge_lock->hold();
                        },
                        {"mobile", "tap", "@m2"},
                        [=] { return knowledge_lock->waited_for(); }, signal, to, 0,
                        [=, this](Json d) {
                            EXPECT_EQ(d["ok"], true) << d.dump(1);
                            EXPECT_EQ(d["x"], 540);
                            EXPECT_EQ(d["y"], 450);
                            EXPECT_EQ(taps(), *taps_before + 1);  // made once
                            const Json coords =
                                file_json(knowledge)["apps"]["mobile_com.android.settings"]["cached_coords"];
                            EXPECT_TRUE(coords.contains("wi-fi@1080x2400")) << coords.dump(1);
                            const Json record = last_record(storage_dir());
                            EXPECT_EQ(record["command"], "mobile tap");
                            EXPECT_EQ(record["ok"], true);
                        },
                        tap_env, release_after_signal(knowledge_lock, signal)};
    };

    // The watch loop, between ticks a minute apart: it ends at once with the
    // result of its ticks, and removes its pid file. (`view serve` needs a
    // screen: its rows are the Wine test's; `web stream` a browser: its table is
    // in tests/browser/view_stream_test.cpp.)
    const fs::path watch_pid = home() / ".tovak" / "watch.pid";
    const std::vector<std::string> watch{"watch", "start", "--foreground", "--interval-ms", "60000"};
    const auto watch_ended = [&](const Json& document) {
        EXPECT_EQ(document.value("ok", false), true) << document.dump(1);
        EXPECT_EQ(document.value("stopped", false), true) << document.dump(1);
        // Not a tick waited out: the stop came within the first minute.
        EXPECT_LE(document.value("ticks", 9), 1) << document.dump(1);
        EXPECT_FALSE(fs::exists(watch_pid));
        EXPECT_FALSE(fs::exists(home() / ".tovak" / "watch.stop"));
        const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
        EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
        EXPECT_EQ(status["stale_pid"], nullptr) << status.dump(1);
    };

    run_cases({
        {"a waited program", fresh(waited), run_waited, started(waited), SIGTERM, StopTo::pid, 130, expect_interrupted},
        {"a waited program", fresh(waited), run_waited, started(waited), SIGINT, StopTo::group, 130, expect_interrupted},
        {"a waited program", fresh(waited), run_waited, started(waited), SIGHUP, StopTo::group, 130, expect_interrupted},
        {"a batch", batch_setup, run_batch, started(batch_waited), SIGTERM, StopTo::pid, 130, batch_cut},
        {"a batch", batch_setup, run_batch, started(batch_waited), SIGINT, StopTo::group, 130, batch_cut},
        {"a batch going on after errors", batch_setup, run_batch_on, started(batch_waited), SIGTERM, StopTo::pid, 130,
         batch_cut},
        {"a batch going on after errors", batch_setup, run_batch_on, started(batch_waited), SIGINT, StopTo::group, 130,
         batch_cut},
        {"a web batch", {}, web_batch, web_pausing, SIGTERM, StopTo::pid, 130, web_cut},
        {"a web batch", {}, web_batch, web_pausing, SIGINT, StopTo::group, 130, web_cut},
        mobile_batch_row("adb-batch-1", SIGTERM, StopTo::pid),
        mobile_batch_row("adb-batch-2", SIGINT, StopTo::group),
        knowledge_row(SIGTERM, StopTo::pid),
        knowledge_row(SIGINT, StopTo::group),
        tap_row(SIGTERM, StopTo::pid),
        tap_row(SIGHUP, StopTo::group),
        {"watch --foreground", {}, watch, started(watch_pid), SIGINT, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGTERM, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGHUP, StopTo::pid, kStoppedOnRequest, watch_ended},
        {"watch --foreground", {}, watch, started(watch_pid), SIGINT, StopTo::group, kStoppedOnRequest, watch_ended},
        resume_pass(SIGTERM, StopTo::pid, 2),
        resume_pass(SIGINT, StopTo::pid, 1),
        resume_pass(SIGHUP, StopTo::pid, 2),
        resume_pass(SIGINT, StopTo::group, 1),
        resume_pass(SIGTERM, StopTo::group, 2),
        resume_pass(SIGHUP, StopTo::group, 1),
        resume_pass(SIGTERM, StopTo::pid, 2, true),
    });
}

// What a command's program left running when it ended on its own (kLeavesTwo:
// a background job, a daemon whose parent has exited) lives on after the
// command, whether the program succeeded or failed: only a stop ends it.
TEST_F(StoppedCli, WhatACompletedCommandStartedLivesOn) {
    const std::string mark_name = "TOVAK_TEST_LEFT_MARK";
    const auto shell = [](int code) {
        return std::vector<std::string>{"sh", "--", "-c", kLeavesTwo + "exit " + std::to_string(code)};
    };
    const auto waited = [&](int code) {
        std::vector<std::string> args{"process", "run", "--wait"};
        for (const std::string& a : shell(code)) args.push_back(a);
        return args;
    };
    const auto step = [](int code) {
        return Json::array({{{"op", "sys.run"},
                             {"executable", "sh"},
                             {"args", {"-c", kLeavesTwo + "exit " + std::to_string(code)}},
                             {"wait", true}}})
            .dump();
    };
    const auto returned = [](const Json& result, int code) {
        EXPECT_EQ(result["returncode"], code) << result.dump(1);
    };

    // A resume task whose stand-in powershell.exe leaves the two and exits.
    const fs::path bin = dir() / "left-bin";
    fs::create_directories(bin);
    write_file(bin / "powershell.exe", "#!/bin/sh\n" + kLeavesTwo + "exit \"$5\"\n");
    fs::permissions(bin / "powershell.exe", fs::perms::owner_all);
    const auto queue_task = [=, this](int code) {
        return [=, this] {
            fs::remove(queue_file());
            const ProcessResult added =
                run_tovak({"-j", "resume", "add", "--agent", "command", "--command", std::to_string(code)}, {}, 30s,
                          {{"PATH", bin.string() + ":/usr/bin:/bin"}});
            ASSERT_EQ(added.exit_code, 0) << describe(added);
        };
    };
    const auto task_ended = [](const std::string& status, int code) {
        return [=](const Json& d) {
            ASSERT_EQ(d["tasks"].size(), 1u) << d.dump(1);
            EXPECT_EQ(d["tasks"][0]["status"], status) << d.dump(1);
            EXPECT_EQ(d["tasks"][0]["returncode"], code) << d.dump(1);
        };
    };

    // A phone tool whose adb leaves the two behind.
    auto adb = std::make_shared<FakeAdb>(dir() / "adb-left" / "adb");
    adb->answer_forking({"devices"}, "List of devices attached\nemu-1\tdevice\n\n");
    adb->answer_prefix({"-s", "emu-1", "shell", "input"});

    struct Case {
        std::string name;
        std::function<void()> setup;
        std::vector<std::string> args;
        EnvOverrides env;
        std::function<void(const Json&)> expect;
    };
    const std::vector<Case> cases = {
        {"a waited program", {}, waited(0), {}, [&](const Json& d) { returned(d, 0); }},
        {"a waited program that failed", {}, waited(3), {}, [&](const Json& d) { returned(d, 3); }},
        {"a batch step", {}, {"batch", "run", step(0)}, {},
         [&](const Json& d) { returned(d["results"][0]["result"], 0); }},
        {"a batch step that failed", {}, {"batch", "run", step(3)}, {},
         [&](const Json& d) { returned(d["results"][0]["result"], 3); }},
        {"a phone command", {}, {"mobile", "key", "home"}, {{"PATH", adb->program().parent_path().string()}},
         [](const Json& d) { EXPECT_EQ(d["keycode"], "3") << d.dump(1); }},
        {"a resume task", queue_task(0), {"resume", "run-pending"}, {}, task_ended("completed", 0)},
        {"a resume task that failed", queue_task(3), {"resume", "run-pending"}, {}, task_ended("failed", 3)},
    };
    // The names of the processes that carry `entry`, once each has started its program.
    const auto left_by = [](const std::string& entry) {
        std::vector<std::string> names;
        for (long pid : processes_with_env(entry)) {
            const std::vector<std::string> comm = split_lines(read_file("/proc/" + std::to_string(pid) + "/comm"));
            names.push_back(comm.empty() ? "" : comm[0]);
        }
        return names;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.setup) c.setup();
        const std::string value = std::to_string(::getpid()) + "-" + std::to_string(i);
        std::vector<std::string> args{"-j"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_tovak(args, {}, 60s, merge_env(c.env, {{mark_name, value}}));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        const Json document = one_document(r.out);
        EXPECT_EQ(document.value("ok", false), true) << document.dump(1);
        if (c.expect) c.expect(document);
        // Alive once the command has ended: both sleepers, and nothing else of it.
        std::vector<std::string> names;
        EXPECT_TRUE(wait_until(10s, [&] {
            return (names = left_by(mark_name + "=" + value)) == std::vector<std::string>{"sleep", "sleep"};
        })) << "running after the command: " << Json(names).dump();
        for (long pid : processes_with_env(mark_name + "=" + value)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// tovak ended outright (SIGKILL to its pid, as a caller does whose grace for
// a stop ran out) while the stop holds the keeper of a waited program paused,
// as it does while it ends the pids below it one by one: the keeper goes
// with it, rather than stay paused for ever with what it keeps. tovak runs in
// the group of a shell that lives on (so that no orphaned group's SIGCONT
// comes to the keeper's rescue).
TEST_F(StoppedCli, AKeeperPausedByAStopGoesWithTovakEndedOutright) {
    const std::string mark_name = "TOVAK_TEST_PAUSED_MARK", mark = std::to_string(::getpid());
    const auto parent_of = [](long pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');  // "pid (comm) state ppid ..."
        return close != std::string::npos && close + 4 < text.size() ? std::atol(text.c_str() + close + 4) : -1L;
    };
    const fs::path noted = dir() / "program-pid";
    Subprocess caller({"sh", "-c", "\"$@\" & wait; exec sleep 60", "sh", tovak_exe().string(), "-j", "process", "run",
                       "--wait", "sh", "--", "-c", pid_noting(noted)},
                      merge_env(env(), {{mark_name, mark}}), "", dir().string());
    ASSERT_TRUE(wait_until(20s, [&] { return fs::exists(noted); })) << caller.err_so_far();
    const long program = std::stol(read_file(noted));
    const long keeper = parent_of(program);
    const long tovak = parent_of(keeper);
    ASSERT_EQ(parent_of(tovak), caller.pid());

    ::kill(static_cast<pid_t>(keeper), SIGSTOP);
    ::kill(static_cast<pid_t>(tovak), SIGKILL);
    EXPECT_TRUE(wait_until(10s, [&] { return !process_running(keeper); })) << "the paused keeper is left";
    ::kill(static_cast<pid_t>(keeper), SIGKILL);
    for (long pid : processes_with_env(mark_name + "=" + mark)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
