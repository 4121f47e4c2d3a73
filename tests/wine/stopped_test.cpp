// tovak.exe stopped midway under Wine: a SIGINT of its Unix process reaches it
// as the console's CTRL_C_EVENT, SIGTERM ends it as the console closing would.
// Each command prints its one JSON document, exits with its code, leaves no
// process of its own running and leaves its state files whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stop.h"
#include "text.h"
#include "wine.h"

using namespace tovak::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Marks the processes of one stopped command: it and all it started inherit it.
constexpr const char* kMark = "TOVAK_TEST_STOP_MARK";

struct StopCase {
    std::string name;
    std::function<void()> setup;                  // before the start; may be empty
    std::vector<std::string> args;                // the command, after "-j"
    std::function<bool()> midway;                 // the moment to stop it
    int signal = SIGINT;
    StopTo to = StopTo::pid;
    int exit_code = 130;
    std::function<void(const Json& document)> expect;  // the document and the state files
};

void expect_interrupted(const Json& document) {
    EXPECT_EQ(document.value("ok", true), false) << document.dump(1);
    EXPECT_EQ(document.value("error", ""), "Interrupted") << document.dump(1);
}

class WineStopped : public WineTest {
protected:
    void run_cases(const std::vector<StopCase>& cases) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const StopCase& c = cases[i];
            const std::string what = c.name + ", " + signal_name(c.signal) + " " + stop_to_name(c.to);
            SCOPED_TRACE(what);
            if (c.setup) c.setup();
            const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(i);
            std::vector<std::string> args{"-j"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto p = start_wine(tovak_windows_exe(), args, {{kMark, mark}});
            const ProcessResult r = stop_when(*p, c.midway, c.signal, c.to, 60s, 60s);
            EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
            const Json document = one_document(r.out);
            if (c.expect) c.expect(document);
            std::vector<long> left;
            EXPECT_TRUE(wait_until(10s, [&] { return (left = processes_with_env(std::string(kMark) + "=" + mark)).empty(); }))
                << "left running: " << Json(left).dump();
            for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    // A resume pass whose one command task (allowed `max_attempts`) runs a
    // stand-in powershell.exe, the console fixture alone on the task's PATH,
    // which notes that it runs and sleeps a minute.
    StopCase resume_pass(int signal, uint32_t max_attempts) {
        const fs::path bin = dir() / "bin", started = dir() / "task-started";
        const std::string id = "res_20260101_000000_1";
        auto setup = [=, this] {
            fs::create_directories(bin);
            fs::create_directories(dir() / "work");
            fs::create_directories(queue_file().parent_path());
            fs::copy_file(fixture_exe("fixture_console.exe"), bin / "powershell.exe",
                          fs::copy_options::overwrite_existing);
            fs::remove(started);
            const Json owner_env{{"PATH", to_wine_path(bin)},
                                 {"FIXTURE_CONSOLE_EXIT", "0"},  // PowerShell's own arguments are passed over
                                 {"FIXTURE_CONSOLE_OPTIONS", "--stdout-to\n" + to_wine_path(started) +
                                                                 "\n--print-env\nX\n--sleep-ms\n60000"}};
            const Json task{{"id", id},
                            {"status", "pending"},
                            {"created_at", "2026-01-01T00:00:00+00:00"},
                            {"agent", "command"},
                            {"resolved_bin", nullptr},
                            {"prompt", ""},
                            {"command", "hold"},
                            {"cwd", to_wine_path(dir() / "work")},
                            {"model", nullptr},
                            {"effort", nullptr},
                            {"conversation_id", nullptr},
                            {"continue_last", false},
                            {"note", ""},
                            {"attempts", 0},
                            {"max_attempts", max_attempts},
                            {"owner_env", owner_env},
                            {"log_file", to_wine_path(log_file(id))},
                            {"started_at", nullptr},
                            {"completed_at", nullptr},
                            {"cancelled_at", nullptr},
                            {"returncode", nullptr},
                            {"elapsed_ms", nullptr},
                            {"error", nullptr}};
            write_file(queue_file(), Json::array({task}).dump(2));
        };
        auto expect = [=, this](const Json& document) {
            expect_interrupted(document);
            // The task is recorded with the attempt it used, not left running.
            Json queue = Json::parse(read_file(queue_file()));
            Json& task = queue.at(0);
            const bool attempts_left = max_attempts > 1;
            EXPECT_EQ(task["status"], attempts_left ? "pending" : "failed") << task.dump(1);
            EXPECT_EQ(task["attempts"], 1);
            EXPECT_EQ(task["error"], "Interrupted");
            EXPECT_EQ(task["returncode"], -1);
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

    fs::path queue_file() const { return storage_dir() / "continuation" / "resume_queue.json"; }
    fs::path log_file(const std::string& id) const { return storage_dir() / "logs" / ("resume_" + id + ".log"); }
};

TEST_F(WineStopped, EachCommandReportsWhatItDidAndLeavesNothingRunning) {
    const fs::path started = dir() / "waited-started";
    const std::vector<std::string> run_waited{"process", "run", "--wait", to_wine_path(fixture_exe("fixture_console.exe")),
                                              "--", "--stdout-to", to_wine_path(started), "--print-env", "X",
                                              "--sleep-ms", "60000"};
    run_cases({
        {"a waited program", [&] { fs::remove(started); }, run_waited, [&] { return fs::exists(started); }, SIGINT,
         StopTo::pid, 130, expect_interrupted},
        resume_pass(SIGINT, 2),
        resume_pass(SIGINT, 1),
    });
}

// Wine catches no SIGTERM: tovak.exe ends where it stands, with no report and
// no record. The program of the task it ran goes with it all the same.
TEST_F(WineStopped, APassEndedOutrightTakesItsTaskWithIt) {
    const StopCase c = resume_pass(SIGTERM, 2);
    c.setup();
    const std::string mark = std::to_string(::getpid()) + "-outright";
    auto p = start_wine(tovak_windows_exe(), {"-j", "resume", "run-pending"}, {{kMark, mark}});
    const ProcessResult r = stop_when(*p, c.midway, SIGTERM, StopTo::pid, 60s, 60s);
    EXPECT_EQ(r.term_signal, SIGTERM) << describe(r);
    std::vector<long> left;
    EXPECT_TRUE(wait_until(10s, [&] { return (left = processes_with_env(std::string(kMark) + "=" + mark)).empty(); }))
        << "left running: " << Json(left).dump();
    for (long pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
