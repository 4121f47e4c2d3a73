// tovak.exe stopped midway under Wine: a SIGINT of its Unix process reaches it
// as the console's CTRL_C_EVENT; a SIGTERM ends it outright (Wine hands it to no
// Windows program). Each command prints its one JSON document, exits with its
// code, leaves no process of its own running and leaves its state files whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "queued_task.h"
#include "raw_http.h"
#include "stop.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A server or loop stopped on request has done its job: its one document,
// exit code 0.
constexpr int kStoppedOnRequest = 0;
// Wine ends a program at SIGTERM outright: no Windows program can see it.
constexpr int kEndedByWine = 128 + SIGTERM;

class WineStopped : public WineTest {
protected:
    void run_cases(const std::vector<StopCase>& cases) {
        run_stop_cases(
            cases,
            [this](const std::vector<std::string>& args, const EnvOverrides& more) {
                std::vector<std::string> all{"-j"};
                all.insert(all.end(), args.begin(), args.end());
                return start_wine(tovak_windows_exe(), all, more);
            },
            60s);
    }

    // A queued command task whose stand-in powershell.exe is the console
    // fixture alone on the task's PATH, which prints and exits 0 at once, or,
    // given `sleep_ms`, starts a program of its own (as `Start-Process` would),
    // notes that it runs in `started`, sleeps `sleep_ms` and exits 0.
    Json fixture_task(const std::string& id, uint32_t max_attempts, const fs::path& started, int sleep_ms) const {
        Json owner_env{{"PATH", to_wine_path(dir() / "bin")},
                       {"FIXTURE_CONSOLE_EXIT", "0"}};  // PowerShell's own arguments are passed over
        if (sleep_ms > 0)
            owner_env["FIXTURE_CONSOLE_OPTIONS"] = "--spawn\n\"" + to_wine_path(fixture_exe("fixture_console.exe")) +
                                                   "\" --sleep-ms 60000\n--stdout-to\n" + to_wine_path(started) +
                                                   "\n--print-env\nX\n--sleep-ms\n" + std::to_string(sleep_ms);
        Json task = queued_task(id, to_wine_path(dir() / "work"), to_wine_path(log_file(id)));
        task["command"] = "hold";
        task["max_attempts"] = max_attempts;
        task["owner_env"] = owner_env;
        return task;
    }

    // A resume pass of two command tasks: the first completes at once, the
    // second (allowed `max_attempts`) notes that it runs and sleeps a minute.
    StopCase resume_pass(int signal, uint32_t max_attempts) {
        const fs::path bin = dir() / "bin", started = task_started();
        const std::string id = kTaskId;
        auto setup = [=, this] {
            fs::create_directories(bin);
            fs::create_directories(dir() / "work");
            fs::create_directories(queue_file().parent_path());
            fs::copy_file(fixture_exe("fixture_console.exe"), bin / "powershell.exe",
                          fs::copy_options::overwrite_existing);
            fs::remove(started);
            write_file(queue_file(), Json::array({fixture_task(kFirstId, 1, started, 0),
                                                  fixture_task(id, max_attempts, started, 60000)})
                                         .dump(2));
        };
        auto expect = [=, this](const Json& document) {
            expect_interrupted(document);
            // The task is recorded with the attempt it used, not left running,
            // and the record lists what the pass did as the file holds it.
            Json queue = Json::parse(read_file(queue_file()));
            Json& task = queue.at(1);
            const bool attempts_left = max_attempts > 1;
            EXPECT_EQ(queue.at(0)["status"], "completed");
            EXPECT_EQ(task["status"], attempts_left ? "pending" : "failed") << task.dump(1);
            EXPECT_EQ(task["attempts"], 1);
            EXPECT_EQ(task["error"], "Interrupted");
            EXPECT_EQ(task["returncode"], -1);
            EXPECT_EQ(document.value("executed_count", -1), 2) << document.dump(1);
            EXPECT_EQ(document.value("tasks", Json()), queue) << document.dump(1);
            EXPECT_TRUE(read_file(log_file(id)).ends_with("\n## EXCEPTION\nInterrupted\n")) << read_file(log_file(id));
            // The next pass, whose stand-in exits at once, retries it only while it has attempts left.
            task["owner_env"].erase("FIXTURE_CONSOLE_OPTIONS");
            write_file(queue_file(), queue.dump(2));
            const ProcessResult next = run_tovak({"-j", "resume", "run-pending"});
            EXPECT_EQ(next.exit_code, 0) << describe(next);
            const Json pass = one_document(next.out);
            EXPECT_EQ(pass["executed_count"], attempts_left ? 1 : 0) << pass.dump(1);
            if (attempts_left && pass["tasks"].size() == 1) {
                EXPECT_EQ(pass["tasks"][0]["status"], "completed");
                EXPECT_EQ(pass["tasks"][0]["attempts"], 2);
            }
        };
        return {"a resume pass", setup, {"resume", "run-pending"}, [=] { return fs::exists(started); }, signal,
                StopTo::pid, 130, expect};
    }

    // The resume pass that Wine ends outright at SIGTERM: it prints and records
    // nothing, and its task stays "running". A pass started while it runs the
    // task leaves the task alone; the next one after its end finds the task's
    // lock free, records the attempt and runs the task again.
    StopCase resume_pass_ended_outright() {
        StopCase c = resume_pass(SIGTERM, 2);
        const std::string id = kTaskId;
        const fs::path started = task_started();
        auto other_pass_ran = std::make_shared<bool>(false);
        c.midway = [=, this] {
            if (!fs::exists(started)) return false;
            if (!*other_pass_ran) {
                *other_pass_ran = true;
                const ProcessResult other = run_tovak({"-j", "resume", "run-pending"});
                EXPECT_EQ(other.exit_code, 0) << describe(other);
                const Json pass = one_document(other.out);
                EXPECT_EQ(pass["executed_count"], 0) << pass.dump(1);
                EXPECT_FALSE(pass.contains("unfinished")) << pass.dump(1);
            }
            return true;
        };
        c.expect = [=, this](const Json& document) {
            EXPECT_TRUE(document.is_null()) << document.dump(1);
            Json queue = Json::parse(read_file(queue_file()));
            EXPECT_EQ(queue.at(0)["status"], "completed");
            Json& task = queue.at(1);
            EXPECT_EQ(task["status"], "running") << task.dump(1);
            EXPECT_EQ(task["attempts"], 1);
            // The next pass's stand-in exits at once.
            task["owner_env"].erase("FIXTURE_CONSOLE_OPTIONS");
            write_file(queue_file(), queue.dump(2));
            const ProcessResult next = run_tovak({"-j", "resume", "run-pending"});
            EXPECT_EQ(next.exit_code, 0) << describe(next);
            const Json pass = one_document(next.out);
            EXPECT_EQ(pass["unfinished"], Json::array({{{"id", id}, {"status", "pending"}}})) << pass.dump(1);
            ASSERT_EQ(pass["executed_count"], 1) << pass.dump(1);
            EXPECT_EQ(pass["tasks"][0]["status"], "completed");
            EXPECT_EQ(pass["tasks"][0]["attempts"], 2);
            EXPECT_EQ(pass["tasks"][0]["error"], nullptr);
            for (const auto& e : fs::directory_iterator(queue_file().parent_path()))
                EXPECT_FALSE(e.path().filename().string().starts_with("running_")) << e.path();
        };
        c.exit_code = kEndedByWine;
        c.ended_outright = true;
        return c;
    }

    static constexpr const char* kFirstId = "res_20260101_000000_1";
    static constexpr const char* kTaskId = "res_20260101_000000_2";
    fs::path task_started() const { return dir() / "task-started"; }  // the task's stand-in runs
    fs::path queue_file() const { return storage_dir() / "continuation" / "resume_queue.json"; }
    fs::path log_file(const std::string& id) const { return storage_dir() / "logs" / ("resume_" + id + ".log"); }
};

TEST_F(WineStopped, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path started = dir() / "waited-started";
    const std::vector<std::string> run_waited{"process", "run", "--wait", to_wine_path(fixture_exe("fixture_console.exe")),
                                              "--", "--stdout-to", to_wine_path(started), "--print-env", "X",
                                              "--sleep-ms", "60000"};
    // The desktop viewer: its start-up document is its one document, and its
    // port is closed, whether it ended itself (Ctrl-C) or Wine ended it.
    const auto serve = [](uint16_t port) {
        return std::vector<std::string>{"view", "serve", "--port", std::to_string(port), "--no-auth"};
    };
    const auto serving = [](uint16_t port) { return [port] { return !raw_get(port, "/health").empty(); }; };
    const auto served = [](uint16_t port) {
        return [port](const Json& document) {
            EXPECT_EQ(document.value("ok", false), true) << document.dump(1);
            EXPECT_EQ(document.value("listening", ""), "127.0.0.1:" + std::to_string(port)) << document.dump(1);
            EXPECT_EQ(connect_loopback(port), -1) << "the port still listens";
        };
    };
    const uint16_t interrupted_port = free_loopback_port(), terminated_port = free_loopback_port();

    // The watch loop, between ticks a minute apart: it ends at once with the
    // result of its ticks and removes its pid file.
    const fs::path watch_pid = home() / ".tovak" / "watch.pid";
    const std::vector<std::string> watch{"watch", "start", "--foreground", "--no-ocr", "--interval-ms", "60000"};
    const auto watch_ended = [&](const Json& document) {
        EXPECT_EQ(document.value("stopped", false), true) << document.dump(1);
        EXPECT_LE(document.value("ticks", 9), 1) << document.dump(1);
        EXPECT_FALSE(fs::exists(watch_pid));
        const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
        EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
        EXPECT_EQ(status["stale_pid"], nullptr) << status.dump(1);
    };

    const auto watch_left_behind = [&](const Json& document) {
        EXPECT_TRUE(document.is_null()) << document.dump(1);
        const int pid = std::stoi(read_file(watch_pid));
        const Json status = one_document(run_tovak({"-j", "watch", "status"}).out);
        EXPECT_EQ(status["running_pid"], nullptr) << status.dump(1);
        EXPECT_EQ(status["stale_pid"], pid) << status.dump(1);
        EXPECT_EQ(one_document(run_tovak({"-j", "watch", "stop"}).out)["previous_pid"], pid);
        EXPECT_FALSE(fs::exists(watch_pid));
    };

    run_cases({
        {"a waited program", [&] { fs::remove(started); }, run_waited, [&] { return fs::exists(started); }, SIGINT,
         StopTo::pid, 130, expect_interrupted},
        {"view serve", {}, serve(interrupted_port), serving(interrupted_port), SIGINT, StopTo::pid, kStoppedOnRequest,
         served(interrupted_port)},
        {"view serve", {}, serve(terminated_port), serving(terminated_port), SIGTERM, StopTo::pid, kEndedByWine,
         served(terminated_port), {}, {}, true},
        {"watch --foreground", {}, watch, [&] { return fs::exists(watch_pid); }, SIGINT, StopTo::pid,
         kStoppedOnRequest, watch_ended},
        resume_pass(SIGINT, 2),
        resume_pass(SIGINT, 1),
        // Wine ends the program at SIGTERM outright, before it can print or
        // remove anything: the pid file it leaves names no running daemon for
        // `watch status`, and `watch stop` clears it.
        {"watch --foreground", {}, watch, [&] { return fs::exists(watch_pid); }, SIGTERM, StopTo::pid, kEndedByWine,
         watch_left_behind, {}, {}, true},
        // No report and no record, but the program of the task it ran goes
        // with it, and the next pass records the task and runs it again.
        resume_pass_ended_outright(),
    });
}

}  // namespace
